#pragma once

// The program's version. It is the build's project version (CMakeLists.txt),
// which the plug-in formats also report to hosts: the VST3 module information,
// the LV2 minor and micro versions, the page's version line and the update
// check all read this one value.
#ifndef JucePlugin_VersionString
 #error "JucePlugin_VersionString comes from the build: the project version in CMakeLists.txt"
#endif

namespace nuvar
{
inline constexpr const char* programVersion = JucePlugin_VersionString;
} // namespace nuvar
