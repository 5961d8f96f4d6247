#include "chip/pwr.hpp"

namespace torval::sim::chip {

namespace {
using namespace pwr;

// The reference is up long before the first instruction runs (the reset pulse outlasts its
// start-up), so the ready flag already reads 1; the detector sees VDD well above every
// threshold, so PVDO stays 0.
constexpr std::uint32_t kCsrAtStart = csr::VREFINTRDYF;
}  // namespace

Pwr::Pwr(const ClockTree& clocks) : GatedRegisterBlock("PWR", clocks, ClockTree::Gate::PWR) {
  // CWUF and CSBF are commands: they clear the wake-up and standby flags and read as 0.
  const Field command{.access = Access::SetOnly};
  add(CR, "CR", 0,
      {field("LPDS", cr::LPDS), field("PDDS", cr::PDDS), field("CWUF", cr::CWUF, command),
       field("CSBF", cr::CSBF, command), field("PVDE", cr::PVDE), field("PLS", cr::PLS), field("DBP", cr::DBP)})
      .after_write = [this](Reg& r, std::uint32_t) {
    std::uint32_t& status = reg(CSR).value;
    if (r.value & cr::CWUF) status &= ~csr::WUF;
    if (r.value & cr::CSBF) status &= ~csr::SBF;
    r.value &= ~(cr::CWUF | cr::CSBF);
  };
  const Field read_only{.access = Access::ReadOnly};
  add(CSR, "CSR", kCsrAtStart,
      {field("WUF", csr::WUF, read_only), field("SBF", csr::SBF, read_only), field("PVDO", csr::PVDO, read_only),
       field("VREFINTRDYF", csr::VREFINTRDYF, read_only), field("EWUP1", csr::EWUP1), field("EWUP2", csr::EWUP2),
       field("EWUP3", csr::EWUP3)});
}

}  // namespace torval::sim::chip
