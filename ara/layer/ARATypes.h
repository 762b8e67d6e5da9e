#pragma once

#include <cmath>
#include <cstdint>
#include <string>

/**
    The project's ARA 2 layer: the document model, the factory, the document controller, the plug-in
    instance roles, the processor extension and the audio source reader that an ARA plug-in is built
    on. It speaks C++ to an in-process host (the project's own driver), not the SDK's binary
    interface.
*/
namespace corvane::ara
{
class ARAAudioModification;
class ARAAudioSource;
class ARADocument;
class ARAMusicalContext;
class ARAPlaybackRegion;
class ARARegionSequence;

/** Opaque references by which the host names its objects; handed back in calls to the host. */
using AudioSourceHostRef = const void*;
using AudioModificationHostRef = const void*;
using PlaybackRegionHostRef = const void*;
using MusicalContextHostRef = const void*;
using RegionSequenceHostRef = const void*;

/** The roles a plug-in instance takes in a document, as bit flags. */
using PlugInInstanceRoleFlags = std::uint32_t;
inline constexpr PlugInInstanceRoleFlags playbackRendererRole = 1u << 0;
inline constexpr PlugInInstanceRoleFlags editorRendererRole = 1u << 1;
inline constexpr PlugInInstanceRoleFlags editorViewRole = 1u << 2;
inline constexpr PlugInInstanceRoleFlags allRoles =
    playbackRendererRole | editorRendererRole | editorViewRole;

/** API generations of ARA: 1.0 draft and final, 2.0 draft and final, 2.x draft. */
inline constexpr int apiGeneration1_0Draft = 1;
inline constexpr int apiGeneration1_0Final = 2;
inline constexpr int apiGeneration2_0Draft = 3;
inline constexpr int apiGeneration2_0Final = 4;
inline constexpr int apiGeneration2_XDraft = 5;

/** Content types a plug-in may analyse (notes, tempo entries, ...) and playback transformations it
    may offer (time-stretch, fades). */
using ContentType = std::int32_t;
using PlaybackTransformationFlags = std::uint32_t;

struct AudioSourceProperties
{
    std::string name, persistentID;
    std::int64_t sampleCount = 0;
    double sampleRate = 44100.0;
    int channelCount = 1;
    bool merits64BitSamples = false;
};

struct AudioModificationProperties
{
    std::string name, persistentID;
};

struct MusicalContextProperties
{
    std::string name;
};

struct RegionSequenceProperties
{
    std::string name;
    ARAMusicalContext* musicalContext = nullptr;
};

/** Times in seconds: the region plays [startInModificationTime, + durationInModificationTime) of
    its modification over [startInPlaybackTime, + durationInPlaybackTime) of the song. */
struct PlaybackRegionProperties
{
    PlaybackTransformationFlags transformationFlags = 0;
    double startInModificationTime = 0.0, durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0, durationInPlaybackTime = 0.0;
    ARARegionSequence* regionSequence = nullptr;
    std::string name;
};

/** What a content update of an audio source touches. */
struct ContentUpdateScopes
{
    bool affectsSamples = true;
};

/** Which objects of a document an archive call covers; this layer always stores and restores the
    whole document. */
struct ARAStoreObjectsFilter
{
};

struct ARARestoreObjectsFilter
{
};

/** The sample at which a time falls: floor (time x rate + 0.5), held within +-2^62 samples. */
inline std::int64_t samplePositionAtTime (double timeInSeconds, double sampleRate) noexcept
{
    constexpr auto limit = 4.611686018427387904e18;
    const auto position = std::floor (timeInSeconds * sampleRate + 0.5);
    return (std::int64_t) (position < -limit ? -limit : position > limit ? limit : position);
}

/**
    The host's side of sample access. The plug-in reads audio source samples through it from its
    reading threads (read-ahead threads), possibly several at once.
*/
class HostAudioAccess
{
public:
    virtual ~HostAudioAccess() = default;

    /** Fills samplesPerChannel samples from samplePosition on into one float array per channel of
        the source (every channel). The range lies inside the source. Returns false when the host
        cannot deliver; the arrays' contents are then undefined. */
    virtual bool readAudioSamples (AudioSourceHostRef source, std::int64_t samplePosition,
                                   std::int64_t samplesPerChannel, float* const* channelBuffers) noexcept = 0;
};

/** The host's interfaces, given to a document controller when the host creates it. */
struct DocumentControllerHostInstance
{
    HostAudioAccess* audioAccess = nullptr;
};
} // namespace corvane::ara
