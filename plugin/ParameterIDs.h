#pragma once

/** The host-visible parameter IDs. Hosts store automation and state under these strings, so they
    never change. */
namespace ParameterIDs
{
inline constexpr const char* mode = "mode";
inline constexpr const char* variation = "variation";
inline constexpr const char* intensity = "intensity";
inline constexpr const char* timing = "timing";
inline constexpr const char* width = "width";
inline constexpr const char* wide = "wide";
inline constexpr const char* wideLevel = "wide_level";
inline constexpr const char* wetOnly = "wet_only";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* vocalRenderer = "vocal_renderer";
} // namespace ParameterIDs
