#pragma once

#include "platform/scheduler/Date.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

struct PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue, std::less<>>;

// A loosely typed value as the scheduler lists it: what a property list can hold. A date is a
// type of its own, distinct from a number, so that a reader can tell an event's wake time from
// a number that merely sits under the same key.
struct PropertyValue {
    std::variant<std::monostate, bool, double, std::string, Date, PropertyArray, PropertyDictionary> value;

    template <typename T> const T* getIf() const { return std::get_if<T>(&value); }
};

}  // namespace vorn
