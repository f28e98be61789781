#!/bin/sh
# Runs the kernel probe PROBE under Wine by RUNNER and checks that it names
# the kernels the build should take on this processor: ON_AVX2 where
# /proc/cpuinfo lists avx2, bmi1 and bmi2, and sse2 elsewhere.
# Usage: wine_kernels_test.sh RUNNER PROBE ON_AVX2
runner=$1 probe=$2 on_avx2=$3
test -f "$probe" || { echo "no such file: $probe"; exit 1; }
flags=$(grep -m 1 '^flags' /proc/cpuinfo)
want=$on_avx2
for flag in avx2 bmi1 bmi2; do
  case " ${flags#*:} " in
    *" $flag "*) ;;
    *) want=sse2 ;;
  esac
done
# The probe writes in text mode, so its line ends in CR LF.
got=$("$runner" "$probe" | tr -d '\r')
echo "kernels taken: $got; expected on this processor: $want"
[ "$got" = "$want" ]
