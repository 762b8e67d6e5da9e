/*
 * Copies a RenderSettings into per-field atomics and back, so the editor-view instance can hand
 * its settings to the playback renderers without a lock. push stores the nine fields relaxed and
 * then bumps the version with release. A renderer that loads the version with acquire through
 * getVersion before calling read sees that push's fields or later ones.
 */
#include "ara/SharedRenderSettings.h"

void SharedRenderSettings::push (const RenderSettings& settings) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    kind.store (settings.kind, relaxed);
    variation.store (settings.variation, relaxed);
    intensity.store (settings.intensity, relaxed);
    timing.store (settings.timing, relaxed);
    width.store (settings.width, relaxed);
    wide.store (settings.wide, relaxed);
    wideLevel.store (settings.wideLevel, relaxed);
    wetOnly.store (settings.wetOnly, relaxed);
    bypass.store (settings.bypass, relaxed);

    // A renderer that sees the new version also sees the fields of this push (or a later one).
    version.fetch_add (1, std::memory_order_release);
}

// The loads are relaxed, so their ordering comes only from an earlier getVersion, and a push
// running meanwhile can mix fields of two pushes.
RenderSettings SharedRenderSettings::read() const noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    RenderSettings settings;
    settings.kind = kind.load (relaxed);
    settings.variation = variation.load (relaxed);
    settings.intensity = intensity.load (relaxed);
    settings.timing = timing.load (relaxed);
    settings.width = width.load (relaxed);
    settings.wide = wide.load (relaxed);
    settings.wideLevel = wideLevel.load (relaxed);
    settings.wetOnly = wetOnly.load (relaxed);
    settings.bypass = bypass.load (relaxed);
    return settings;
}
