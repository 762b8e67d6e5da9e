#include "tools/host/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String describe (int errorNumber)
{
    return juce::String (std::strerror (errorNumber));
}

/** The hidden name of a temporary file beside a target of the given name: "." and the name, cut
    at a character boundary so that the whole stays within NAME_MAX bytes, then "." and 16 hex
    digits. */
juce::String temporaryName (const juce::String& targetName, juce::int64 random)
{
    const auto suffix = "." + juce::String::toHexString (random).paddedLeft ('0', 16);
    const auto room = (size_t) (NAME_MAX - 1 - suffix.length());
    auto name = targetName.toStdString();

    if (name.size() > room)
    {
        auto cut = room;

        while (cut > 0 && ((unsigned char) name[cut] & 0xc0) == 0x80)
            --cut;

        name.resize (cut);
    }

    return "." + juce::String::fromUTF8 (name.data(), (int) name.size()) + suffix;
}

/** The temporary path that the signal handlers remove, held by one OutputFile at a time: the path
    is written only while the slot is claimed, and read by a handler only while it is armed. */
enum SignalSlotState
{
    slotFree,
    slotClaimed,
    slotArmed
};

std::atomic<int> signalSlotState{ slotFree };
char signalSlotPath[PATH_MAX] = {};
static_assert (std::atomic<int>::is_always_lock_free, "a signal handler reads the slot");

constexpr int cleanedUpSignals[] = { SIGINT, SIGTERM, SIGHUP };

/** Removes the armed temporary file, then lets the signal end the process as it would have: the
    signal is blocked while this runs, and is delivered again, to its default action, on return.
    Only async-signal-safe calls. */
void removeTemporaryFileAndRaise (int signalNumber)
{
    if (signalSlotState.load() == slotArmed)
        ::unlink (signalSlotPath);

    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}
} // namespace

/** Writes straight into the temporary file's descriptor, so that every failure is seen where it
    happens (a buffered stream would report a full disk, if at all, only when it is flushed). */
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& owner)
        : file (owner)
    {
    }

    ~Stream() override { file.streamOut = false; }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        if (file.firstError != 0)
            return false;

        if (::lseek (file.descriptor, (off_t) newPosition, SEEK_SET) < 0)
        {
            file.recordError (errno);
            return false;
        }

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            if (file.firstError != 0)
                return false;

            const auto written = ::write (file.descriptor, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                file.recordError (written < 0 ? errno : EIO);
                return false;
            }

            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }

        return true;
    }

private:
    OutputFile& file;
    juce::int64 position = 0;
};

OutputFile::OutputFile (const juce::File& targetFile)
    : target (targetFile)
{
}

OutputFile::~OutputFile()
{
    jassert (!streamOut);
    discard();
}

juce::String OutputFile::whatBlocks (const juce::String& path)
{
    struct stat status
    {
    };

    if (::lstat (path.toRawUTF8(), &status) != 0)
        return errno == ENOENT ? juce::String() : "cannot write " + path + ": " + describe (errno);

    if (S_ISREG (status.st_mode))
        return {};

    const auto kind = S_ISDIR (status.st_mode)                               ? "a directory"
                      : S_ISCHR (status.st_mode) || S_ISBLK (status.st_mode) ? "a device"
                      : S_ISFIFO (status.st_mode)                            ? "a FIFO"
                      : S_ISSOCK (status.st_mode)                            ? "a socket"
                      : S_ISLNK (status.st_mode)                             ? "a symbolic link"
                                                                             : "not a regular file";
    return "will not write " + path + ": it is " + kind + ", and only a regular file is replaced";
}

bool OutputFile::open (juce::String& error)
{
    const auto path = target.getFullPathName();
    error = whatBlocks (path);

    if (error.isNotEmpty())
        return false;

    struct stat status
    {
    };

    // Only the permission bits: a file written anew is no setuid or setgid program.
    if (::stat (path.toRawUTF8(), &status) == 0)
        mode = (int) (status.st_mode & 0777);

    // A name of its own beside the target: created exclusively, so nothing there is overwritten.
    const auto folder = target.getParentDirectory();
    auto& random = juce::Random::getSystemRandom();
    auto expected = (int) slotFree;
    holdsSignalSlot = signalSlotState.compare_exchange_strong (expected, slotClaimed);

    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto candidate =
            folder.getChildFile (temporaryName (target.getFileName(), random.nextInt64())).getFullPathName();
        const auto* candidateBytes = candidate.toRawUTF8();

        // Armed before the file exists, so that a signal at any moment after finds it.
        if (holdsSignalSlot && std::strlen (candidateBytes) < sizeof (signalSlotPath))
        {
            signalSlotState.store (slotClaimed);
            std::strcpy (signalSlotPath, candidateBytes);
            signalSlotState.store (slotArmed);
        }

        descriptor = ::open (candidateBytes, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (descriptor >= 0)
            temporaryPath = candidate;
        else if (errno != EEXIST)
            break;
    }

    if (descriptor < 0)
    {
        error = failure (errno);
        releaseSignalSlot();
        return false;
    }

    if (mode >= 0 && ::fchmod (descriptor, (mode_t) mode) != 0)
        recordError (errno);

    return true;
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    jassert (descriptor >= 0 && !streamOut);
    streamOut = true;
    return std::make_unique<Stream> (*this);
}

void OutputFile::recordError (int errorNumber)
{
    if (firstError == 0)
        firstError = errorNumber != 0 ? errorNumber : EIO;
}

bool OutputFile::commit (juce::String& error)
{
    jassert (!streamOut);

    if (descriptor < 0)
    {
        error = "cannot write " + getPath() + ": the file was not opened";
        return false;
    }

    if (firstError == 0 && ::fsync (descriptor) != 0)
        recordError (errno);

    if (::close (descriptor) != 0)
        recordError (errno);

    descriptor = -1;
    const auto path = getPath();

    if (firstError != 0)
    {
        error = failure (firstError);
        discard();
        return false;
    }

    // Something else may have been put at the path while the file was written.
    error = whatBlocks (path);

    if (error.isNotEmpty())
    {
        discard();
        return false;
    }

    if (::rename (temporaryPath.toRawUTF8(), path.toRawUTF8()) != 0)
    {
        error = failure (errno);
        discard();
        return false;
    }

    temporaryPath.clear();
    releaseSignalSlot();
    return true;
}

juce::String OutputFile::abandon()
{
    jassert (!streamOut);
    const auto message = firstError != 0 ? failure (firstError) : "cannot write " + getPath();
    discard();
    return message;
}

juce::String OutputFile::failure (int errorNumber) const
{
    return "cannot write " + getPath() + ": " + describe (errorNumber);
}

void OutputFile::discard()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }

    if (temporaryPath.isNotEmpty())
    {
        ::unlink (temporaryPath.toRawUTF8());
        temporaryPath.clear();
    }

    releaseSignalSlot();
}

void OutputFile::releaseSignalSlot()
{
    // After the temporary file is gone (renamed or removed): a signal in between removes nothing.
    if (holdsSignalSlot)
        signalSlotState.store (slotFree);

    holdsSignalSlot = false;
}

void OutputFile::removeTemporaryFileOnSignals()
{
    struct sigaction action
    {
    };

    action.sa_handler = removeTemporaryFileAndRaise;
    sigemptyset (&action.sa_mask);

    // One handler at a time: a second signal waits until the first has removed the file.
    for (const auto signalNumber : cleanedUpSignals)
        sigaddset (&action.sa_mask, signalNumber);

    for (const auto signalNumber : cleanedUpSignals)
    {
        struct sigaction previous
        {
        };

        if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            ::sigaction (signalNumber, &action, nullptr);
    }
}
