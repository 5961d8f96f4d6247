/*
 * Works out what every node of the board carries and keeps whole serial characters on lines that
 * nothing watches edge by edge. Each Pin setter first cuts any frame on its net, then calls
 * Circuit::resolve. Resolve uses gather to collect the nets joined by closed switches, combines
 * their pins' drives into one level and voltage, records a contention when one begins, sets every
 * net, and only then notifies listeners. While a net is framed, its level and voltage are read
 * from the frame's edges at the clock's present time. Past the frame's end they come from level_,
 * which take_frame has already set.
 */
#include "circuit.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace torval::sim {

const char* to_string(Level level) {
  switch (level) {
    case Level::Low: return "low";
    case Level::High: return "high";
    case Level::Floating: return "floating";
    case Level::Conflict: return "conflict";
  }
  return "?";
}

void Pin::drive(Drive d) {
  // The driver of a character drives its last level already: driving again cuts it.
  const bool framed = net_ && net_->framed_;
  // Analog is never skipped here, since drive(Drive::Analog) keeps the old volts_ or source_, and
  // resolving again re-reads them.
  if (d == drive_ && d != Drive::Analog && !(framed && net_->frame_driver_ == this)) return;
  if (framed) net_->cut_frame();
  drive_ = d;
  if (net_) net_->circuit_.resolve(*net_);
}

void Pin::drive_analog(double volts) {
  // A matching fixed voltage is a no-op only when no source is set; replacing a source always
  // resolves again.
  if (drive_ == Drive::Analog && volts_ == volts && !source_) return;
  if (net_ && net_->framed_) net_->cut_frame();
  drive_ = Drive::Analog;
  volts_ = volts;
  source_ = nullptr;
  if (net_) net_->circuit_.resolve(*net_);
}

void Pin::drive_analog(std::function<double()> source) {
  if (net_ && net_->framed_) net_->cut_frame();
  drive_ = Drive::Analog;
  source_ = std::move(source);
  // An empty function gives 0 V. The source is sampled once here, and that value sets the node's
  // digital level.
  volts_ = source_ ? source_() : 0.0;
  if (net_) net_->circuit_.resolve(*net_);
}

void Pin::on_change(Signal<Level>::Slot callback) {
  changed_.subscribe(std::move(callback));
  // The new subscriber is not counted in frame_covered_, so the net returns to real edges before
  // the subscriber can miss one.
  if (net_) net_->cut_frame();
}

bool Pin::can_take_frame(const Frame& frame) const { return net_ && net_->can_take_frame(*this, frame); }

void Pin::take_frame(const Frame& frame, FrameSource& source) { net_->take_frame(*this, frame, source); }

Level Pin::level() const { return net_ ? net_->level() : Level::Floating; }

Level Pin::level_at(Picos t) const { return net_ ? net_->level_at(t) : Level::Floating; }

std::optional<double> Pin::voltage() const {
  return net_ ? net_->voltage() : std::nullopt;
}

Switch::Switch(Net& a, Net& b, std::string name) : Unassigned<SwitchLinks>({a, b}), name_(std::move(name)) {
  // A net with any switch, open or closed, never takes a frame. The lists also let gather walk
  // from either end.
  a_.switches_.push_back(this);
  b_.switches_.push_back(this);
}

void Switch::set(bool closed) {
  if (closed == closed_) return;
  a_.cut_frame();
  b_.cut_frame();
  closed_ = closed;
  a_.circuit_.resolve(a_);
  // Closing joins the nets, so resolving a reaches b. Opening splits them into two nodes, and each
  // needs its own resolve.
  if (!closed) a_.circuit_.resolve(b_);
}

bool Net::in_frame() const { return framed_ && circuit_.now() < frame_.end; }

Level Net::framed_level() const { return level_at(circuit_.now()); }

Level Net::level_at(Picos t) const {
  // level_ already holds the character's final level, set in take_frame, so times past the end
  // need no edge lookup.
  if (!framed_ || t >= frame_.end) return level_;
  return frame_.high_at(t, frame_from_high_) ? Level::High : Level::Low;
}

std::optional<double> Net::framed_volts() const { return framed_level() == Level::High ? circuit_.supply() : 0.0; }

bool Net::can_take_frame(const Pin& driver, const Frame& frame) const {
  // Refused when frames are off, a tracer listens, a switch is on the net, a frame is still
  // running, or the frame has no edges.
  if (!circuit_.frames_allowed() || !switches_.empty() || in_frame() || frame.empty()) return false;
  // One strong driver, the offering pin, at the level the character starts at.
  const bool high = driver.drive_ == Drive::High;
  if (!high && driver.drive_ != Drive::Low) return false;
  if (level_ != (high ? Level::High : Level::Low)) return false;
  if (frame.edges().front().time < circuit_.now()) return false;
  for (const Pin* p : pins_) {
    if (p != &driver && (p->drive_ == Drive::High || p->drive_ == Drive::Low || p->drive_ == Drive::Analog))
      return false;
    const std::size_t listeners = p->changed_.subscribers();
    if (listeners == 0) continue;
    // Each subscriber must be one the listener took over when set_frame_listener counted them. A
    // later one needs every edge.
    if (!p->frame_listener_ || listeners != p->frame_covered_) return false;
    if (!p->frame_listener_->takes_frame(*p, frame)) return false;
  }
  return true;
}

void Net::take_frame(Pin& driver, const Frame& frame, FrameSource& source) {
  framed_ = true;
  // Taken before level_ is overwritten below with the level after the character.
  frame_from_high_ = level_ == Level::High;
  frame_ = frame;
  // Past the character the line stands at its last level, driven so by the driver.
  const bool last = frame.final_high(frame_from_high_);
  driver.drive_ = last ? Drive::High : Drive::Low;
  level_ = last ? Level::High : Level::Low;
  voltage_ = last ? circuit_.supply() : 0.0;
  frame_driver_ = &driver;
  frame_source_ = &source;
  for (Pin* p : pins_)
    if (p->frame_listener_ && p->changed_.subscribers() > 0) p->frame_listener_->frame_started(*p, frame_);
}

void Net::cut_frame() {
  if (!framed_) return;
  framed_ = false;
  const Picos now = circuit_.now();
  // framed_ is already cleared, and level_ already holds the final level, so there is nothing left
  // to settle or report.
  if (now >= frame_.end) return;  // over: the line stands at the character's last level
  // The line stands where the character has it now; nobody is sent an edge for getting there.
  const bool high = frame_.high_at(now, frame_from_high_);
  frame_driver_->drive_ = high ? Drive::High : Drive::Low;
  level_ = high ? Level::High : Level::Low;
  voltage_ = high ? circuit_.supply() : 0.0;
  for (Pin* p : pins_)
    if (p->frame_listener_ && p->changed_.subscribers() > 0) p->frame_listener_->frame_cut(*p, high);
  frame_source_->frame_cut(high);
}

void Circuit::on_any_change(Signal<const Net&>::Slot callback) {
  any_change_.subscribe(std::move(callback));
  cut_frames();
}

void Circuit::allow_frames(bool allowed) {
  frames_allowed_ = allowed;
  if (!allowed) cut_frames();
}

void Circuit::cut_frames() {
  for (const auto& n : nets_) n->cut_frame();
}

Net& Circuit::net(const std::string& name) {
  if (Net* n = find(name)) return *n;
  nets_.push_back(std::make_unique<Net>(*this, name));
  // The index is the net's position in nets_. Nets are never removed here, so it stays valid.
  nets_.back()->index_ = nets_.size() - 1;
  return *nets_.back();
}

Net* Circuit::find(const std::string& name) const {
  for (const auto& n : nets_)
    if (n->name_ == name) return n.get();
  return nullptr;
}

Net& Circuit::connect(const std::string& net_name, Pin& pin) {
  // Throws before the net is created or any frame is cut, so a refused connect changes nothing.
  if (pin.net_) throw std::logic_error("pin " + pin.name_ + " is already on net " + pin.net_->name_);
  Net& n = net(net_name);
  n.cut_frame();
  n.pins_.push_back(&pin);
  pin.net_ = &n;
  resolve(n);
  return n;
}

void Circuit::gather(Net& start, std::vector<Net*>& node) {
  // A new generation number marks visited nets without clearing old marks. The loop is a
  // breadth-first walk over closed switches only.
  ++visit_;
  node.clear();
  node.push_back(&start);
  start.visit_ = visit_;
  for (std::size_t i = 0; i < node.size(); ++i) {
    for (Switch* s : node[i]->switches_) {
      if (!s->closed_) continue;
      Net* other = &s->a_ == node[i] ? &s->b_ : &s->a_;
      if (other->visit_ == visit_) continue;
      other->visit_ = visit_;
      node.push_back(other);
    }
  }
}

void Circuit::resolve(Net& start) {
  // Most nets have no switch: their node is the net itself, with no list to build.
  Net* single[1] = {&start};
  std::vector<Net*> joined;
  std::span<Net*> node(single);
  if (!start.switches_.empty()) {
    gather(start, joined);
    node = joined;
  }

  bool high = false, low = false, up = false, down = false;
  int analog = 0;
  double analog_volts = 0.0;
  const Pin* analog_pin = nullptr;
  for (Net* n : node) {
    for (Pin* p : n->pins_) {
      switch (p->drive_) {
        case Drive::High: high = true; break;
        case Drive::Low: low = true; break;
        case Drive::PullUp: up = true; break;
        case Drive::PullDown: down = true; break;
        case Drive::Analog:
          ++analog;
          // With two or more analog drivers the node is a conflict anyway, so only the last pin's
          // value is kept.
          analog_volts = p->source_ ? p->source_() : p->volts_;
          analog_pin = p;
          break;
        case Drive::None: break;
      }
    }
  }

  const int strong = int(high) + int(low) + analog;
  // For example, High plus PullDown gives strong 1 and High. PullUp plus PullDown gives Floating.
  // A single analog 1.0 V with a 3.3 V supply is Low, since 1.0 is below 1.65.
  const bool conflict = (high && low) || (analog > 0 && (high || low)) || analog > 1;
  Level level = Level::Floating;
  std::optional<double> volts;
  if (conflict) {
    level = Level::Conflict;
  } else if (analog == 1) {
    volts = analog_volts;
    level = analog_volts > supply_ / 2 ? Level::High : Level::Low;
  } else if (strong == 1) {
    level = high ? Level::High : Level::Low;
  } else if (up != down) {
    level = up ? Level::High : Level::Low;
  }
  if (!volts && (level == Level::High || level == Level::Low))
    volts = level == Level::High ? supply_ : 0.0;

  // A contention is recorded when it begins on a node, not again while it lasts.
  const bool was_conflict = std::any_of(node.begin(), node.end(), [](Net* n) { return n->in_conflict_; });
  if (conflict && !was_conflict) {
    Contention c{clock_.now(), {}, {}};
    for (Net* n : node) {
      if (!c.net.empty()) c.net += "+";
      c.net += n->name_;
      for (Pin* p : n->pins_) {
        if (p->drive_ == Drive::High) c.drivers.push_back(p->name_ + "=high");
        if (p->drive_ == Drive::Low) c.drivers.push_back(p->name_ + "=low");
        // For a pin driven by a source, volts_ is the value sampled at its last drive_analog call.
        if (p->drive_ == Drive::Analog) c.drivers.push_back(p->name_ + "=analog " + std::to_string(p->volts_) + " V");
      }
    }
    contentions_.push_back(std::move(c));
  }

  // Settle every net first, then tell listeners; a listener may drive again (depth-limited).
  std::uint64_t changed = 0;  // nets of the node whose level changed, by position (a node has few)
  // Every net of the node gets the same level and voltage before any callback runs, so a listener
  // sees a settled node.
  for (std::size_t i = 0; i < node.size(); ++i) {
    Net* n = node[i];
    n->in_conflict_ = conflict;
    n->voltage_ = volts;
    n->analog_source_ = (!conflict && analog == 1) ? analog_pin : nullptr;
    if (n->level_ != level) {
      n->level_ = level;
      changed |= std::uint64_t{1} << (i % 64);
    }
  }
  if (!changed) return;
  // depth_ counts nested resolves started by listeners that drive again. It is decremented before
  // throwing so the count stays balanced for a caller that catches the error.
  if (++depth_ > 64) {
    --depth_;
    throw std::runtime_error("circuit does not settle at net " + start.name_);
  }
  for (std::size_t i = 0; i < node.size(); ++i) {
    if (!(changed & (std::uint64_t{1} << (i % 64)))) continue;
    Net* n = node[i];
    // Every pin on the net is told, the driving pin included, with the node's common level.
    for (Pin* p : n->pins_) p->changed_.emit(level);
    any_change_.emit(*n);
  }
  --depth_;
}

}  // namespace torval::sim
