// The board's snapshot: a copy of every model as a value. Each model's copy constructor
// takes its state and its copy assignment puts it back in place, leaving the wiring (Signal
// subscribers, the references and pointers between models) as it is; the core, whose state
// is partly inside the emulator, saves and restores itself.
#include <optional>
#include <stdexcept>

#include "board/board_impl.hpp"

namespace torval::sim::board {

struct Board::Snapshot::State {
  explicit State(const Board::Impl& i)
      : board(&i),
        ground(i),
        core(i.core.save()),
        mcu(i.mcu),
        bad_access(i.halts.recorded()),
        board_parts(i),
        sender(*i.sender),
        console(i.console),
        console_changed(i.console_changed),
        stop_at_halt(i.stop_at_halt) {}

  void restore(Board::Impl& i) const {
    static_cast<BoardGround&>(i) = ground;
    i.core.restore(*core);
    i.mcu = mcu;
    i.halts.set_recorded(bad_access);
    static_cast<BoardParts&>(i) = board_parts;
    *i.sender = sender;
    i.console = console;
    i.console_changed = console_changed;
    i.stop_at_halt = stop_at_halt;
  }

  const Board::Impl* board;
  BoardGround ground;
  std::shared_ptr<const cpu::CortexM4::Saved> core;
  chip::Stm32f303 mcu;
  std::optional<Halt> bad_access;
  BoardParts board_parts;
  parts::UartSender sender;
  TextTail console;
  bool console_changed;
  bool stop_at_halt;
};

Picos Board::Snapshot::time() const { return state_ ? state_->ground.scheduler.now() : 0; }

Board::Snapshot Board::snapshot() const {
  Snapshot s;
  s.state_ = std::make_shared<const Snapshot::State>(*impl_);
  return s;
}

void Board::restore(const Snapshot& snapshot) {
  if (!snapshot.state_ || snapshot.state_->board != impl_.get())
    throw std::invalid_argument("the snapshot was not taken of this board");
  snapshot.state_->restore(*impl_);
}

}  // namespace torval::sim::board
