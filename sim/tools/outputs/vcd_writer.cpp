#include "vcd_writer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <utility>
#include <vector>

namespace torval::tools {

namespace {
constexpr char kFirstIdChar = '!';
constexpr int kIdChars = '~' - '!' + 1;  // the printable characters VCD allows in identifiers
// Changes are gathered in a buffer of our own and handed to the stream in large writes: a
// stream insertion per character costs more than the rest of a change.
constexpr std::size_t kDrainBytes = 64 * 1024;
}  // namespace

struct VcdWriter::State {
  sim::Circuit& circuit;
  std::ostream& out;
  std::vector<std::string> ids;
  std::vector<char> written;  // '0' or '1' as last written, per net index
  std::vector<char> pending;  // value at pending_time, 0 when the net did not change
  std::vector<std::size_t> dirty;
  std::string buffer;
  std::uint64_t pending_time = 0;
  std::uint64_t stamped_time = 0;  // last `#t` written
  std::uint64_t changes = 0;
  bool open = true;

  sim::Picos resolution;

  State(sim::Circuit& c, std::ostream& o, sim::Picos r) : circuit(c), out(o), resolution(r) {}

  std::uint64_t ticks(sim::Picos t) const { return (t + resolution / 2) / resolution; }

  static char bit(const sim::Net& net) {
    switch (net.level()) {
      case sim::Level::Low: return '0';
      case sim::Level::High: return '1';
      case sim::Level::Floating: return 'z';
      default: return 'x';  // drivers in conflict
    }
  }

  void grow(std::size_t n) {
    while (ids.size() < n) {
      ids.push_back(identifier(ids.size()));
      written.push_back('0');
      pending.push_back(0);
    }
  }

  void stamp(std::uint64_t t) {
    if (t == stamped_time) return;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, t).ptr;
    buffer += '#';
    buffer.append(digits, end);
    buffer += '\n';
    stamped_time = t;
  }

  void drain() {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  }

  void flush() {
    for (std::size_t i : dirty) {
      const char v = pending[i];
      pending[i] = 0;
      if (v == written[i]) continue;
      stamp(pending_time);
      buffer += v;
      buffer += ids[i];
      buffer += '\n';
      written[i] = v;
      ++changes;
    }
    dirty.clear();
    if (buffer.size() >= kDrainBytes) drain();
  }

  void change(const sim::Net& net) {
    if (!open) return;
    // A net created after the header has no wire in this trace.
    if (net.index() >= ids.size()) return;
    const std::uint64_t t = ticks(circuit.now());
    if (t != pending_time) {
      flush();
      pending_time = t;
    }
    if (!pending[net.index()]) dirty.push_back(net.index());
    pending[net.index()] = bit(net);
  }
};

std::string VcdWriter::identifier(std::size_t n) {
  std::string id;
  do {
    id += static_cast<char>(kFirstIdChar + n % kIdChars);
    n /= kIdChars;
  } while (n > 0);
  return id;
}

std::string VcdWriter::reference(const std::string& net_name) {
  std::string ref;
  for (char c : net_name) ref += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  return ref.empty() ? "_" : ref;
}

std::optional<std::string> VcdWriter::timescale_name(sim::Picos resolution) {
  constexpr std::pair<sim::Picos, const char*> kUnits[] = {
      {sim::seconds(1), "s"}, {sim::ms(1), "ms"}, {sim::us(1), "us"}, {sim::ns(1), "ns"}, {1, "ps"}};
  for (const auto& [unit, name] : kUnits)
    for (sim::Picos factor : {1, 10, 100})
      if (resolution == unit * factor) return std::to_string(factor) + name;
  return std::nullopt;
}

VcdWriter::VcdWriter(sim::Circuit& circuit, std::ostream& out, sim::Picos resolution)
    : state_(std::make_shared<State>(circuit, out, resolution)) {
  const auto timescale = timescale_name(resolution);
  if (!timescale) throw std::invalid_argument("a VCD timescale is 1, 10 or 100 s, ms, us, ns or ps");
  State& s = *state_;
  const auto& nets = circuit.nets();
  s.grow(nets.size());
  out << "$version torval-sim $end\n"
         "$comment undriven nets are z, nets in conflict x $end\n"
         "$timescale "
      << *timescale << " $end\n$scope module torval64 $end\n";
  for (const auto& net : nets)
    out << "$var wire 1 " << s.ids[net->index()] << ' ' << reference(net->name()) << " $end\n";
  out << "$upscope $end\n$enddefinitions $end\n$dumpvars\n";
  for (const auto& net : nets) {
    s.written[net->index()] = s.bit(*net);
    out << s.written[net->index()] << s.ids[net->index()] << '\n';
  }
  out << "$end\n#0\n";
  s.pending_time = s.ticks(circuit.now());
  s.buffer.reserve(kDrainBytes + 256);
  // The circuit keeps its watchers for good, so the callback shares the state; once the
  // writer is finished or gone, the state is closed and the callback does nothing.
  circuit.on_any_change([st = state_](const sim::Net& net) { st->change(net); });
}

VcdWriter::~VcdWriter() {
  // What was gathered reaches the stream as it would have without the buffer.
  if (state_->open) state_->drain();
  state_->open = false;
}

void VcdWriter::finish(sim::Picos end) {
  State& s = *state_;
  if (!s.open) return;
  s.flush();
  s.stamp(std::max(s.ticks(end), s.stamped_time));
  s.drain();
  s.out.flush();
  s.open = false;
}

std::uint64_t VcdWriter::changes_written() const { return state_->changes; }

}  // namespace torval::tools
