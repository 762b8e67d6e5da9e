#pragma once

#include "stretcher/BungeeBasic.h"

/**
    Owns one stretcher instance together with the function table that made it; destroying the
    holder destroys the instance through the same table.

    Built on whichever thread builds the engine; used by the renderer thread that owns the engine.
*/
class BungeeStretcher final
{
public:
    /** Creates an instance from getFunctionsBungeeBasic() with equal input and output rates. */
    BungeeStretcher (int sampleRate, int channelCount);

    /** Creates an instance from the given table (which must outlive the holder). */
    BungeeStretcher (const Bungee::Functions& table, int sampleRate, int channelCount);

    ~BungeeStretcher();

    BungeeStretcher (const BungeeStretcher&) = delete;
    BungeeStretcher& operator= (const BungeeStretcher&) = delete;

    const Bungee::Functions& functions() const noexcept { return *table; }
    void* instance() const noexcept { return implementation; }

private:
    const Bungee::Functions* table;
    void* implementation;
};
