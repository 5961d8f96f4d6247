#include "chip/pwr.hpp"

namespace torval::sim::chip {

namespace {
using namespace pwr;

constexpr std::uint32_t kCrStored = cr::LPDS | cr::PDDS | cr::PVDE | cr::PLS | cr::DBP;
constexpr std::uint32_t kCsrWritable = csr::EWUP1 | csr::EWUP2 | csr::EWUP3;
// The reference is up long before the first instruction runs (the reset pulse outlasts its
// start-up), so the ready flag already reads 1; the detector sees VDD well above every
// threshold, so PVDO stays 0.
constexpr std::uint32_t kCsrAtStart = csr::VREFINTRDYF;
}  // namespace

Pwr::Pwr(const ClockTree& clocks) : GatedRegisterBlock("PWR", clocks, ClockTree::Gate::PWR) {
  add(CR, "CR").on_write = [this](Reg& r, std::uint32_t written, std::uint32_t lanes) {
    const std::uint32_t m = kCrStored & lanes;
    r.value = (r.value & ~m) | (written & m);
    // CWUF and CSBF are commands: they clear the wake-up and standby flags and read as 0.
    std::uint32_t& status = reg(CSR).value;
    if (written & lanes & cr::CWUF) status &= ~csr::WUF;
    if (written & lanes & cr::CSBF) status &= ~csr::SBF;
  };
  add(CSR, "CSR", kCsrAtStart, kCsrWritable);
}

}  // namespace torval::sim::chip
