// The identity each module publishes: through JUCE's host layer, and straight from the module's
// VST3 factory, as a host that stores the class IDs in its projects reads them.

#include "tests/host/HostTestSupport.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace
{
// Empty fixture; the suite is instantiated once per module at the end of the file.
class ModuleIdentity : public ::testing::TestWithParam<PluginModule>
{
};

/** The module's shared object, opened directly. */
struct OpenedModule
{
    // The path is the bundle's Linux x86_64 shared object named after the bundle, so X.vst3 gives
    // X.vst3/Contents/x86_64-linux/X.so.
    explicit OpenedModule (const PluginModule& module)
    {
        const auto bundle = juce::File (module.bundle);
        const auto so = bundle.getChildFile ("Contents/x86_64-linux")
                            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        // RTLD_NOW resolves every symbol at open, so an unresolved dependency shows as a null
        // handle here rather than failing later.
        handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    }

    ~OpenedModule()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    // Null when the module did not open or lacks the symbol, so callers can test for it without
    // calling dlsym on a null handle.
    void* symbol (const char* name) const { return handle != nullptr ? dlsym (handle, name) : nullptr; }

    void* handle = nullptr;
};

// Builds the 16 expected ID bytes from four 32-bit words, each written most significant byte
// first: the two given words, then the first four characters of each code read big-endian, so both
// codes need at least 4 characters. A word 0x12345678 becomes bytes 12 34 56 78.
std::array<juce::uint8, 16> classID (juce::uint32 w1, juce::uint32 w2, const std::string& manufacturer,
                                     const std::string& plugin)
{
    const auto word = [] (const std::string& s) { return juce::ByteOrder::bigEndianInt (s.data()); };
    const std::array<juce::uint32, 4> words{ w1, w2, word (manufacturer), word (plugin) };
    std::array<juce::uint8, 16> bytes{};

    for (size_t i = 0; i < 4; ++i)
        for (size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = (juce::uint8) (words[i] >> (24 - 8 * b));

    return bytes;
}

std::array<juce::uint8, 16> toBytes (const Steinberg::TUID cid)
{
    // The module's TUIDs are in COM byte order on Windows only; on Linux the bytes are as written.
    std::array<juce::uint8, 16> bytes{};
    std::memcpy (bytes.data(), cid, 16);
    return bytes;
}
} // namespace

// Reads the identity through JUCE's description and instance calls and compares it with fixed
// expected values.
TEST_P (ModuleIdentity, AsTheHostSeesIt)
{
    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    const auto& d = plugin->getDescription();

    EXPECT_EQ (d.name, juce::String (GetParam().name));
    EXPECT_EQ (d.descriptiveName, juce::String (GetParam().name));
    EXPECT_EQ (d.manufacturerName, "Mireth");
    EXPECT_EQ (d.version, "1.2.2");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin->getInstance().getName(), juce::String (GetParam().name));
    EXPECT_EQ (plugin->getInstance().getTailLengthSeconds(), 0.5);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_FALSE (plugin->getInstance().acceptsMidi());
    EXPECT_FALSE (plugin->getInstance().producesMidi());
    EXPECT_TRUE (plugin->getInstance().hasEditor());
    EXPECT_LE (plugin->getInstance().getNumPrograms(), 1);
    EXPECT_EQ (plugin->getInstance().getProgramName (0), "");
}

TEST_P (ModuleIdentity, FactoryAndClasses)
{
    const OpenedModule module (GetParam());
    ASSERT_NE (module.handle, nullptr) << dlerror();

    // Each symbol is checked on its own and named in the failure.
    for (const auto* name : { "ModuleEntry", "ModuleExit", "GetPluginFactory", "getFunctionsBungeeBasic" })
        EXPECT_NE (module.symbol (name), nullptr) << name;

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = Steinberg::IPluginFactory* (*) ();
    // ModuleEntry takes the handle and must succeed before the factory is requested; the test ends
    // with the factory's release and then ModuleExit, the reverse order.
    ASSERT_TRUE (reinterpret_cast<EntryFunction> (module.symbol ("ModuleEntry")) (module.handle));
    auto* factory = reinterpret_cast<FactoryFunction> (module.symbol ("GetPluginFactory"))();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo{};
    ASSERT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Mireth");
    EXPECT_STREQ (factoryInfo.url, "");
    EXPECT_STREQ (factoryInfo.email, "");
    EXPECT_EQ (factoryInfo.flags, 16);

    // getClassInfo2, which carries subcategories, vendor, version and SDK version, exists only on
    // IPluginFactory2, reached through FUnknownPtr's interface query.
    Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> factory2 (factory);
    ASSERT_TRUE (factory2);

    struct ExpectedClass
    {
        juce::uint32 word;
        const char* category;
        const char* subCategories;
    };

    // Listed in factory index order: the audio module class first, then the controller.
    const std::vector<ExpectedClass> expected{
        { 0x9182FAEB, "Audio Module Class", "Fx" },
        { 0x1234ABCD, "Component Controller Class", "" },
    };

    // Fatal, so the loop below never asks for an index the factory lacks.
    ASSERT_EQ (factory->countClasses(), (Steinberg::int32) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].category);
        Steinberg::PClassInfo2 info{};
        ASSERT_EQ (factory2->getClassInfo2 ((Steinberg::int32) i, &info), Steinberg::kResultOk);
        // Both classes share the fixed first word and the manufacturer code; the second word tells
        // them apart, and the module's code makes the two modules' IDs differ.
        EXPECT_EQ (toBytes (info.cid), classID (0xABCDEF01, expected[i].word, "MrTh", GetParam().code));
        EXPECT_STREQ (info.category, expected[i].category);
        EXPECT_EQ (std::string (info.name), GetParam().name);
        EXPECT_STREQ (info.subCategories, expected[i].subCategories);
        EXPECT_STREQ (info.vendor, "Mireth");
        EXPECT_STREQ (info.version, "1.2.2");
        EXPECT_STREQ (info.sdkVersion, "VST 3.8.0");
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
    }

    factory->release();
    reinterpret_cast<bool (*)()> (module.symbol ("ModuleExit"))();
}

// Each module becomes one instance of both tests, suffixed with its code through moduleTestName.
INSTANTIATE_TEST_SUITE_P (Modules, ModuleIdentity, ::testing::ValuesIn (allModules()), moduleTestName);
