#include "tools/host/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String describe (int errorNumber)
{
    return juce::String (std::strerror (errorNumber));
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

    if (::stat (path.toRawUTF8(), &status) == 0)
        mode = (int) (status.st_mode & 07777);

    // A name of its own beside the target: created exclusively, so nothing there is overwritten.
    const auto folder = target.getParentDirectory();
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        const auto candidate = folder
                                   .getChildFile ("." + target.getFileName() + "." +
                                                  juce::String::toHexString (random.nextInt64()))
                                   .getFullPathName();
        descriptor = ::open (candidate.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (descriptor >= 0)
            temporaryPath = candidate;
        else if (errno != EEXIST)
            break;
    }

    if (descriptor < 0)
    {
        error = failure (errno);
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
}
