// The pipeline's bounded queues: a fixed ring of pointers, a mutex and a
// condition variable, with a wait that may spin first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A bounded queue, first in first out, of batches or of input blocks;
// queue_pop() waits for one and returns nullptr once the queue is closed
// and empty.
template <typename Item, unsigned CAPACITY>
struct Queue {
  Item* slots[CAPACITY];
  unsigned head;
  unsigned size;
  bool closed;
  std::mutex mutex;
  std::condition_variable changed;
  // Whether queue_pop() may find something: what a waiting thread spins on
  // before it sleeps.
  std::atomic<bool> maybe_ready;
};

// How long a thread that has a processor of its own spins on an empty
// queue before it sleeps. A sleeping thread's processor idles, and waking
// it again can take as long as a batch; a batch takes far longer than this.
constexpr auto SPIN_TIME = std::chrono::microseconds(500);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <typename Item, unsigned CAPACITY>
void spin_on(const Queue<Item, CAPACITY>& queue) {
  const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
  while (!queue.maybe_ready.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 64; ++i) cpu_relax();
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

template <typename Item, unsigned CAPACITY>
void queue_push(Queue<Item, CAPACITY>& queue, Item* item) {
  {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.slots[(queue.head + queue.size) % CAPACITY] = item;
    ++queue.size;
    queue.maybe_ready.store(true, std::memory_order_relaxed);
  }
  queue.changed.notify_one();
}

template <typename Item, unsigned CAPACITY>
Item* queue_pop(Queue<Item, CAPACITY>& queue, bool spin = false) {
  if (spin) spin_on(queue);
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.changed.wait(lock,
                     [&queue] { return queue.size != 0 || queue.closed; });
  if (queue.size == 0) return nullptr;
  Item* const item = queue.slots[queue.head];
  queue.head = (queue.head + 1) % CAPACITY;
  --queue.size;
  queue.maybe_ready.store(queue.size != 0 || queue.closed,
                          std::memory_order_relaxed);
  return item;
}

template <typename Item, unsigned CAPACITY>
void queue_close(Queue<Item, CAPACITY>& queue) {
  {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.closed = true;
    queue.maybe_ready.store(true, std::memory_order_relaxed);
  }
  queue.changed.notify_all();
}

template <typename Item, unsigned CAPACITY>
void queue_init(Queue<Item, CAPACITY>& queue) {
  queue.head = 0;
  queue.size = 0;
  queue.closed = false;
  queue.maybe_ready.store(false, std::memory_order_relaxed);
}
