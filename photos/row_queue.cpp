/*
 * Passes batches of rows from one producer thread to one consumer through a ring of reused slots.
 * The producer fills the memory slot() gives and calls push() for each row, then close(); the
 * consumer pairs each successful take() with a release(). A slot's rows and count are touched
 * without the lock, since its full flag, changed under the lock, says which side owns it.
 */
#include "photos/row_queue.h"

namespace bv {

RowQueue::RowQueue(size_t rowBytes, int rowsPerBatch, int batches)
    : rowBytes_(rowBytes), rowsPerBatch_(rowsPerBatch), slots_(size_t(batches)) {}

uint8_t* RowQueue::slot() {
  Slot& s = slots_[fill_];
  if (!filling_) {  // a new batch, once the consumer has given the slot back
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !s.full; });
    s.count = 0;
    s.opaque = true;
    filling_ = true;
  }
  if (s.rows.empty()) s.rows.resize(rowBytes_ * size_t(rowsPerBatch_));
  return s.rows.data() + size_t(s.count) * rowBytes_;
}

void RowQueue::push(bool opaque) {
  Slot& s = slots_[fill_];
  s.opaque = s.opaque && opaque;
  if (++s.count < rowsPerBatch_) return;
  {
    std::lock_guard lock(mu_);
    handOver();
  }
  changed_.notify_all();
}

void RowQueue::close() {
  {
    std::lock_guard lock(mu_);
    // A last batch short of rowsPerBatch_ would otherwise never reach the consumer.
    if (filling_ && slots_[fill_].count > 0) handOver();
    closed_ = true;
  }
  changed_.notify_all();
}

void RowQueue::handOver() {
  slots_[fill_].full = true;
  fill_ = (fill_ + 1) % slots_.size();
  filling_ = false;
}

bool RowQueue::take(Batch& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return slots_[take_].full || closed_; });
  const Slot& s = slots_[take_];
  // Full slots are still delivered after close(); false means closed and drained.
  if (!s.full) return false;
  out = {s.rows.data(), s.count, s.opaque};
  return true;
}

void RowQueue::release() {
  {
    std::lock_guard lock(mu_);
    slots_[take_].full = false;
    take_ = (take_ + 1) % slots_.size();
  }
  changed_.notify_all();
}

}  // namespace bv
