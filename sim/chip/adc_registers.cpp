// The ADC register maps (one converter, and the common registers of a pair), field by field
// as the reference manual lists them.
#include <string>
#include <vector>

#include "chip/adc.hpp"
#include "core/text.hpp"

namespace torval::sim::chip {

namespace {
using namespace adc;

constexpr std::uint32_t kTr1Reset = 0x0FFF0000u;
constexpr std::uint32_t kTr23Reset = 0x00FF0000u;
constexpr std::uint32_t kChannelBitmap = 0x0007FFFEu;  // channels 1..18, one bit each
constexpr unsigned kSmpBits = 3;
constexpr unsigned kSqFieldBits = 6;  // a 5-bit channel number every 6 bits
constexpr std::uint32_t kChannelField = 0x1Fu;
constexpr unsigned kOffsetRegisters = 4;
constexpr unsigned kInjectedRanks = 4;


const char* const kFlagNames[] = {"ADRDY", "EOSMP", "EOC", "EOS", "OVR", "JEOC", "JEOS", "AWD1", "AWD2", "AWD3", "JQOVF"};
}  // namespace

void AdcCommon::declare_registers() {
  ckmode_lock_ = {[this] { return (master_ && master_->enabled()) || (slave_ && slave_->enabled()); },
                  "CCR.CKMODE changed while a converter of the pair is enabled; ignored"};
  started_lock_ = {[this] { return (master_ && master_->started()) || (slave_ && slave_->started()); }, {},
                   [](std::uint32_t refused) {
                     return "CCR bits " + hex(refused) + " changed while a conversion of the pair is under way; ignored";
                   }};
  const Field idle{.locked_while = &started_lock_};
  add(CCR, "CCR", 0,
      {field("MULTI", ccr::MULTI, idle), field("DELAY", ccr::DELAY, idle), field("DMACFG", ccr::DMACFG, idle),
       field("MDMA", ccr::MDMA, idle), field("CKMODE", ccr::CKMODE, {.locked_while = &ckmode_lock_}),
       field("VREFEN", ccr::VREFEN, idle), field("TSEN", ccr::TSEN, idle), field("VBATEN", ccr::VBATEN, idle)});
}

const Lock* Adc::lock(std::string reg, const char* condition, std::function<bool()> held) {
  return &locks_.emplace_back(Lock{std::move(held), {}, [reg = std::move(reg), condition](std::uint32_t refused) {
                                     return reg + " bits " + hex(refused) + " written " + condition + "; ignored";
                                   }});
}

void Adc::declare_registers() {
  const auto converting = [this] { return cr(cr::ADSTART | cr::JADSTART); };
  constexpr const char* kConverting = "while a conversion is under way";

  std::vector<Field> flags, enables;
  for (unsigned bit = 0; bit < std::size(kFlagNames); ++bit) {
    flags.push_back(field(kFlagNames[bit], 1u << bit, {.access = Access::WriteOneToClear}));
    enables.push_back(field(std::string(kFlagNames[bit]) + "IE", 1u << bit));
  }
  add(ISR, "ISR", 0, flags).after_write = [this](Reg&, std::uint32_t) { update_irq(); };
  add(IER, "IER", 0, enables).after_write = [this](Reg&, std::uint32_t) { update_irq(); };
  add(CR, "CR", cr::kReset, 0).on_write = [this](Reg&, std::uint32_t written, std::uint32_t lanes) {
    on_cr_write(written, lanes);
  };

  // CFGR: what the regular sequence uses is frozen while it runs, the injected likewise, and
  // what both use while either does.
  const Field regular{.locked_while = lock("CFGR", kConverting, [this] { return cr(cr::ADSTART); })};
  const Field injected{.locked_while = lock("CFGR", kConverting, [this] { return cr(cr::JADSTART); })};
  const Field both{.locked_while = lock("CFGR", kConverting, converting)};
  add(CFGR, "CFGR", 0,
      {field("DMAEN", cfgr::DMAEN, both), field("DMACFG", cfgr::DMACFG, both), field("RES", cfgr::RES, both),
       field("ALIGN", cfgr::ALIGN, both), field("EXTSEL", cfgr::EXTSEL, regular), field("EXTEN", cfgr::EXTEN, regular),
       field("OVRMOD", cfgr::OVRMOD, regular), field("CONT", cfgr::CONT, regular), field("AUTDLY", cfgr::AUTDLY, both),
       field("DISCEN", cfgr::DISCEN, regular), field("DISCNUM", cfgr::DISCNUM, regular),
       field("JDISCEN", cfgr::JDISCEN, injected), field("JQM", cfgr::JQM, injected),
       field("AWD1SGL", cfgr::AWD1SGL, both), field("AWD1EN", cfgr::AWD1EN, both),
       field("JAWD1EN", cfgr::JAWD1EN, both), field("JAUTO", cfgr::JAUTO, both), field("AWD1CH", cfgr::AWD1CH, both)});

  // Sampling times: SMP1..SMP9 from bit 3 of SMPR1, SMP10..SMP18 from bit 0 of SMPR2.
  std::vector<Field> smpr1, smpr2;
  const Field smp1{.locked_while = lock("SMPR1", kConverting, converting)};
  const Field smp2{.locked_while = lock("SMPR2", kConverting, converting)};
  for (unsigned ch = 1; ch <= 9; ++ch) smpr1.push_back(field("SMP" + std::to_string(ch), 7u << (kSmpBits * ch), smp1));
  for (unsigned ch = 10; ch <= kLastChannel; ++ch)
    smpr2.push_back(field("SMP" + std::to_string(ch), 7u << (kSmpBits * (ch - 10)), smp2));
  add(SMPR1, "SMPR1", 0, smpr1);
  add(SMPR2, "SMPR2", 0, smpr2);

  const Field tr1{.locked_while = lock("TR1", kConverting, converting)};
  const Field tr2{.locked_while = lock("TR2", kConverting, converting)};
  const Field tr3{.locked_while = lock("TR3", kConverting, converting)};
  add(TR1, "TR1", kTr1Reset, {field("LT1", 0xFFFu, tr1), field("HT1", 0xFFFu << 16, tr1)});
  add(TR2, "TR2", kTr23Reset, {field("LT2", 0xFFu, tr2), field("HT2", 0xFFu << 16, tr2)});
  add(TR3, "TR3", kTr23Reset, {field("LT3", 0xFFu, tr3), field("HT3", 0xFFu << 16, tr3)});

  // Regular sequence: L and SQ1..SQ4 in SQR1, then five ranks per register.
  const auto running = [this] { return cr(cr::ADSTART); };
  constexpr const char* kRunning = "while a regular conversion is under way";
  const std::uint32_t sq_offsets[] = {SQR1, SQR2, SQR3, SQR4};
  const unsigned sq_counts[] = {4, 5, 5, 2};
  unsigned rank = 1;
  for (unsigned i = 0; i < 4; ++i) {
    const std::string name = "SQR" + std::to_string(i + 1);
    const Field sq{.locked_while = lock(name, kRunning, running)};
    std::vector<Field> fields;
    if (i == 0) fields.push_back(field("L", sqr1::L, sq));
    for (unsigned k = 0; k < sq_counts[i]; ++k, ++rank)
      fields.push_back(field("SQ" + std::to_string(rank), kChannelField << (kSqFieldBits * (k + (i == 0))), sq));
    add(sq_offsets[i], name, 0, fields);
  }

  Reg& dr = add(DR, "DR", 0, 0);
  dr.unstable = true;  // reading clears EOC
  dr.on_read = [this](Reg& r) {
    if (peek(ISR) & isr::EOC) {
      reg(ISR).value &= ~isr::EOC;
      update_irq();
    }
    return r.value;
  };
  // A new injected context is taken at the next JADSTART (the context queue is not modelled).
  add(JSQR, "JSQR", 0,
      {field("JL", jsqr::JL), field("JEXTSEL", 0xFu << 2), field("JEXTEN", jsqr::JEXTEN),
       field("JSQ1", kChannelField << 8), field("JSQ2", kChannelField << 14), field("JSQ3", kChannelField << 20),
       field("JSQ4", kChannelField << 26)});
  for (unsigned i = 0; i < kOffsetRegisters; ++i) {
    const std::string n = std::to_string(i + 1);
    const Field ofr{.locked_while = lock("OFR" + n, kConverting, converting)};
    add(OFR1 + 4 * i, "OFR" + n, 0,
        {field("OFFSET" + n, ofr::OFFSET, ofr), field("OFFSET" + n + "_CH", ofr::CH, ofr),
         field("OFFSET" + n + "_EN", ofr::EN, ofr)});
  }
  for (unsigned i = 0; i < kInjectedRanks; ++i) add(JDR1 + 4 * i, "JDR" + std::to_string(i + 1), 0, 0);
  add(AWD2CR, "AWD2CR", 0, {field("AWD2CH", kChannelBitmap, {.locked_while = lock("AWD2CR", kConverting, converting)})});
  add(AWD3CR, "AWD3CR", 0, {field("AWD3CH", kChannelBitmap, {.locked_while = lock("AWD3CR", kConverting, converting)})});
  add(DIFSEL, "DIFSEL", 0,
      {field("DIFSEL", kChannelBitmap,
             {.locked_while = lock("DIFSEL", "while the converter is enabled", [this] { return !disabled_for_config(); })})});
  const Field calibration{.locked_while = lock("CALFACT", "unless the converter is enabled and idle", [this] {
                            return !(cr(cr::ADEN) && !cr(cr::ADSTART | cr::JADSTART));
                          })};
  add(CALFACT, "CALFACT", 0, {field("CALFACT_S", calfact::S, calibration), field("CALFACT_D", calfact::D, calibration)});
}

}  // namespace torval::sim::chip
