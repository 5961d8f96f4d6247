#include "parts/infrared.hpp"

namespace torval::sim::parts {

InfraredSensor::InfraredSensor(std::string name, InfraredSettings settings)
    : out(std::move(name)), active_low_(settings.active_low), high_(settings.high) {
  out.drive(high_);
}

void InfraredSensor::set_level(bool high) {
  high_ = high;
  out.drive(high);
}

}  // namespace torval::sim::parts
