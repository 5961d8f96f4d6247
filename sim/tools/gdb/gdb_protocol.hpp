// GDB's remote serial protocol, without a socket: the framing of packets on the byte stream,
// and the meaning of each packet against a Target. The socket server (gdb_server) feeds bytes
// in and writes replies out; the board's side (gdb_target) says what a register, a step or a
// breakpoint is on our board. Tests drive this unit with strings and a fake target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torval::tools::gdb {

// The largest packet we take or send, as qSupported's PacketSize announces it.
constexpr std::size_t kPacketSize = 0x4000;

// Splits the byte stream into packets, acknowledgements and interrupt requests.
class PacketReader {
 public:
  struct Event {
    enum class Kind { Packet, Interrupt, Ack, Nak, Bad };
    Kind kind;
    std::string payload;  // Packet: the data, unescaped of nothing (binary stays as sent)
  };
  // Appends what `bytes` completes to `out`. A packet with a wrong checksum, bad digits or
  // more than kPacketSize bytes gives a Bad event, and reading goes on at the next '$'.
  void feed(std::string_view bytes, std::vector<Event>& out);

 private:
  enum class State { Idle, Data, Check1, Check2 };
  State state_ = State::Idle;
  std::string data_;
  std::uint8_t sum_ = 0;
  int check_ = 0;
  bool overlong_ = false;
};

// "$payload#xx".
std::string frame(std::string_view payload);
// Escapes '#', '$', '}' and '*' in binary data for a reply.
std::string escape_binary(std::span<const std::uint8_t> data);
// Undoes '}' escaping (X and vFlashWrite data). Nothing when the data ends inside an escape.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hexadecimal number as GDB writes addresses and lengths; nothing for bad or empty text.
std::optional<std::uint64_t> parse_hex(std::string_view text);

// Why the target is stopped, for a stop reply.
struct StopState {
  int signal = 5;  // SIGTRAP
  enum class Watch { None, Write, Read, Access };
  Watch watch = Watch::None;
  std::uint32_t data_address = 0;
};
std::string stop_reply(const StopState& s);

// What a packet asks of the board. Errors are false or nothing; the handler replies "E01".
class Target {
 public:
  virtual ~Target() = default;
  // The target description, and the memory map (XML documents).
  virtual std::string target_xml() const = 0;
  virtual std::string memory_map_xml() const = 0;
  virtual unsigned register_count() const = 0;
  // The register's bytes in target order; nothing for a number the target lacks.
  virtual std::optional<std::vector<std::uint8_t>> read_register(unsigned n) = 0;
  virtual bool write_register(unsigned n, std::span<const std::uint8_t> bytes) = 0;
  virtual std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address, std::uint32_t length) = 0;
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  // type 0/1 breakpoints, 2 write, 3 read, 4 access watchpoints; `length` is GDB's kind.
  virtual bool set_point(int type, std::uint32_t address, std::uint32_t length, bool insert) = 0;
  virtual StopState stop_state() const = 0;
  virtual StopState step() = 0;
  // Runs a monitor command; `output` is what GDB shows (the reason, when it fails).
  virtual bool monitor(std::string_view command, std::string& output) = 0;
  virtual bool flash_erase(std::uint32_t address, std::uint32_t length) = 0;
  virtual bool flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  virtual bool flash_done() = 0;
};

// What the server does after sending the reply.
enum class Resume { None, Continue, Detach, Kill };

struct Reply {
  std::optional<std::string> payload;  // nothing: send no reply now (continue)
  Resume resume = Resume::None;
};

class Handler {
 public:
  explicit Handler(Target& target) : target_(target) {}
  Reply handle(std::string_view packet);
  // Once QStartNoAckMode is agreed, neither side sends '+'/'-'.
  bool no_ack() const { return no_ack_; }

 private:
  Reply query(std::string_view packet);
  Reply v_packet(std::string_view packet);
  Reply read_registers();
  Reply write_registers(std::string_view hex);
  Reply read_memory(std::string_view args);
  Reply write_memory(std::string_view args, bool binary);
  Reply point(std::string_view args, bool insert);
  Reply xfer(std::string_view document, std::string_view args);

  Target& target_;
  bool no_ack_ = false;
};

}  // namespace torval::tools::gdb
