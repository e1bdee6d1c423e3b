#pragma once

#include <utility>
#include <vector>

namespace nuvar
{
// One built-in preset: the parameters it sets, in the order they are applied.
// Every parameter it does not list takes its default when the preset is loaded.
// Values are plain values in the parameter's own unit; a choice is its item
// index and a switch is 0 or 1.
struct FactoryPreset
{
    const char* name;
    const char* category;
    std::vector<std::pair<const char*, float>> values;
};

// The 59 built-in presets in listing order, grouped by category. Built once on
// first use, read-only, and alive until the program ends.
const std::vector<FactoryPreset>& factoryPresets();
} // namespace nuvar
