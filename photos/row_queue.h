// Decoded rows handed from one thread to another in batches, a few batches in flight, so the
// decoder runs on while the rows before are reduced.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bv {

class RowQueue {
 public:
  RowQueue(size_t rowBytes, int rowsPerBatch, int batches);

  // The producer's side. slot() is the memory of the next row; it waits while every batch
  // is full. push() hands that row over; close() ends the rows.
  uint8_t* slot();
  void push(bool opaque);
  void close();

  struct Batch {
    const uint8_t* rows = nullptr;  // count rows of rowBytes each
    int count = 0;
    bool opaque = true;  // every alpha of every row is 255
  };
  // The consumer's side: waits for the next batch; false once closed and every row taken.
  // The batch stays valid until release().
  bool take(Batch& out);
  void release();

  size_t rowBytes() const { return rowBytes_; }

 private:
  // rows, count and opaque belong to the producer until full, then to the consumer until
  // released.
  struct Slot {
    std::vector<uint8_t> rows;
    int count = 0;
    bool opaque = true;
    bool full = false;
  };
  void handOver();  // with mu_ held

  const size_t rowBytes_;
  const int rowsPerBatch_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t fill_ = 0;       // the slot the producer writes
  bool filling_ = false;  // whether the producer holds it
  size_t take_ = 0;       // the next slot the consumer takes
  bool closed_ = false;
};

}  // namespace bv
