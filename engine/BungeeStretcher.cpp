/*
 * Holds a stretcher instance made through a Bungee function table. The instance is created with
 * equal input and output rates, and the destructor frees it through that same table. A failed
 * creation throws std::bad_alloc from the constructor.
 */
#include "engine/BungeeStretcher.h"

#include <new>

BungeeStretcher::BungeeStretcher (int sampleRate, int channelCount)
    : BungeeStretcher (*getFunctionsBungeeBasic(), sampleRate, channelCount)
{
}

BungeeStretcher::BungeeStretcher (const Bungee::Functions& functionTable, int sampleRate, int channelCount)
    : table (&functionTable)
    , implementation (functionTable.create ({ sampleRate, sampleRate }, channelCount, 0))
{
    // create reports a failed allocation by returning nothing; construction fails with it.
    if (implementation == nullptr)
        throw std::bad_alloc();
}

BungeeStretcher::~BungeeStretcher()
{
    if (implementation != nullptr)
        table->destroy (implementation);
}
