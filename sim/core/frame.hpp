// A serial character handed to a net whole instead of edge by edge.
//
// A driver that knows a character's waveform in advance (a UART transmitter) may offer it
// to its net as one Frame. The net takes it only when nothing on it needs the edges one by
// one: no tracer on the circuit, and every pin that listens to the net is a FrameListener
// that can judge the character from its edges alone. While the frame lasts the net's level
// is computed from the edges at the moment it is asked for. When something comes to watch
// the net during a frame, the net cuts it: the line takes the level it has at that instant,
// the listeners are told, and the driver goes on with real edges from there.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "time.hpp"

namespace torval::sim {

class Pin;

struct FrameEdge {
  Picos time;
  bool high;
};

// The edges of one character, in time order, held inline. A frame is built, judged and kept
// for every character sent, so making and copying one touches only the edges it holds.
struct Frame {
  static constexpr std::size_t kCapacity = 16;

  Frame() = default;
  Frame(const Frame& o) : end(o.end), count_(o.count_) { copy_edges(o); }
  Frame& operator=(const Frame& o) {
    end = o.end;
    count_ = o.count_;
    copy_edges(o);
    return *this;
  }

  void push(Picos time, bool high) { edges_[count_++] = {time, high}; }
  std::span<const FrameEdge> edges() const { return {edges_.data(), count_}; }
  bool empty() const { return count_ == 0; }
  // Level at `t` of a line that stood at `before` when the frame began.
  bool high_at(Picos t, bool before) const {
    for (const FrameEdge& e : edges()) {
      if (e.time > t) break;
      before = e.high;
    }
    return before;
  }
  // Level after the last edge.
  bool final_high(bool before) const { return count_ == 0 ? before : edges_[count_ - 1].high; }
  // The last edge at or before `t`, if any.
  const FrameEdge* last_edge_until(Picos t) const {
    const FrameEdge* last = nullptr;
    for (const FrameEdge& e : edges()) {
      if (e.time > t) break;
      last = &e;
    }
    return last;
  }

  Picos end = 0;  // when the character is over

 private:
  void copy_edges(const Frame& o) {
    for (std::size_t i = 0; i < count_; ++i) edges_[i] = o.edges_[i];
  }
  // Only the first count_ are set.
  std::array<FrameEdge, kCapacity> edges_;
  std::uint8_t count_ = 0;
};

// A part (or a chip's input) that can take a character on its pin whole.
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  // Whether the character can be judged from its edges, with no event per edge; `pin` is the
  // listener's pin on the net and the frame starts now.
  virtual bool takes_frame(const Pin& pin, const Frame& frame) = 0;
  // The frame is on the line from now.
  virtual void frame_started(const Pin& pin, const Frame& frame) = 0;
  // The frame goes on as real edges from now; the line stands at `high` (no edge is sent for it).
  virtual void frame_cut(const Pin& pin, bool high) = 0;
};

// The driver of a frame: told when its frame is cut, so that it sends the rest as edges.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual void frame_cut(bool high) = 0;
};

}  // namespace torval::sim
