#pragma once

#include "ara/layer/ARAFactory.h"

#include <array>
#include <cstdint>

/**
    The CORVANE module's ARA factory: built on first use, kept until the module is unloaded. Its
    document controllers are CorvaneARADocumentControllers.
*/
const corvane::ara::ARAFactory* createARAFactory();

/** The configuration the factory is built from. */
corvane::ara::FactoryConfiguration corvaneARAFactoryConfiguration();

/**
    Class ID of the module's "ARA Main Factory Class", through which a VST3 host reaches the
    factory. The module does not publish the class: a VST3 ARA host speaks the ARA SDK's binary
    interface, which this build does not provide. The ID stays fixed for a build that does.
*/
inline constexpr std::array<std::uint32_t, 4> araMainFactoryClassID{ 0xABCDEF01u, 0xA1B2C3D4u,
                                                                     0x4D725468u /* MrTh */,
                                                                     0x4372566Eu /* CrVn */ };
