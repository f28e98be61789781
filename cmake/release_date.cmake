# remsort_release_dates() sets, from the release date REMSORT_RELEASE_DATE,
# YYYY-MM-DD, the forms that the documents made from it want:
# REMSORT_MANUAL_DATE for the manual page's .Dd ("December 20, 2026") and
# REMSORT_CHANGELOG_DATE for the Debian changelog, RFC 2822 at midnight UTC
# ("Sun, 20 Dec 2026 00:00:00 +0000").
function(remsort_release_dates)
  if(NOT REMSORT_RELEASE_DATE MATCHES
     "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR
      "REMSORT_RELEASE_DATE is \"${REMSORT_RELEASE_DATE}\", not YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day_two_digits ${CMAKE_MATCH_3})
  math(EXPR month "1${CMAKE_MATCH_2} - 100")
  math(EXPR day "1${CMAKE_MATCH_3} - 100")

  # The day of the week from the count of days since 1970-01-01, a Thursday,
  # by the proleptic Gregorian calendar with years that start in March, so
  # that a leap day is the last day of its year.
  if(month LESS_EQUAL 2)
    math(EXPR shifted_year "${year} - 1")
    math(EXPR march_month "${month} + 9")
  else()
    set(shifted_year ${year})
    math(EXPR march_month "${month} - 3")
  endif()
  math(EXPR era "${shifted_year} / 400")
  math(EXPR year_of_era "${shifted_year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${march_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4
    - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days_since_1970 "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR weekday "(${days_since_1970} + 4) % 7")

  set(month_names January February March April May June July August September
    October November December)
  math(EXPR month_index "${month} - 1")
  list(GET month_names ${month_index} month_name)
  string(SUBSTRING ${month_name} 0 3 month_short)
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekday_names ${weekday} weekday_short)

  set(REMSORT_MANUAL_DATE "${month_name} ${day}, ${year}" PARENT_SCOPE)
  set(REMSORT_CHANGELOG_DATE
    "${weekday_short}, ${day_two_digits} ${month_short} ${year} 00:00:00 +0000"
    PARENT_SCOPE)
endfunction()
