// A fault a model can be told to show, declared by the model beside the setter that turns it
// on: the board names it after the instance (the ADC's "never-ends" on ADC2 is
// "adc2-never-ends") and offers it to the command, scenarios and the debugger.
#pragma once

#include <string_view>

namespace torval::sim {

struct FaultDeclaration {
  std::string_view name;     // within the model, lower case with dashes
  std::string_view help;     // what the model does while the fault is on
  std::string_view applies;  // when that shows
};

}  // namespace torval::sim
