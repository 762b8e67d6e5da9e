#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    A file the console host writes without putting what is at its path at risk.

    The data goes into a temporary file beside the target (same folder, so that the final rename
    stays on one file system), with a hidden name made of the target's name, cut to fit within
    NAME_MAX bytes, and a random suffix. Only when every write, the flush to disk and the close
    have succeeded does the temporary file replace the target, by one rename; until then the
    target is untouched, and on any failure the temporary file is removed, so no partial file is
    left; in a program that called removeTemporaryFileOnSignals, also when SIGINT, SIGTERM or SIGHUP
    ends it. The target must be absent or a regular file: a directory, a device, a FIFO, a socket
    or a symbolic link at the path is refused before anything is written, and checked once more
    before the rename. A replaced file keeps its permission bits (read, write and execute: never
    setuid, setgid or sticky); a new file gets those of the umask.

    Thread: one thread at a time.
*/
class OutputFile
{
public:
    explicit OutputFile (const juce::File& target);

    /** Removes the temporary file unless it has replaced the target. */
    ~OutputFile();

    /** Checks the target and creates the temporary file; false with the reason in error. */
    bool open (juce::String& error);

    /** A stream into the temporary file, for a writer to own. Every failed write is recorded
        here, and the stream refuses every write after the first failure. It must be destroyed
        before commit. */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Flushes and closes the temporary file and renames it over the target. False with the
        reason in error (the temporary file removed, the target as it was) when any write, the
        flush, the close or the rename failed, or the target is no longer a regular file. */
    bool commit (juce::String& error);

    /** Gives up: removes the temporary file, leaves the target as it was, and returns the message
        for the failure (the first failed write's reason when there was one). For a writer that
        stopped before all was written. */
    juce::String abandon();

    /** The target's full path, for messages. */
    juce::String getPath() const { return target.getFullPathName(); }

    /** Installs handlers of SIGINT, SIGTERM and SIGHUP that remove the temporary file being
        written (the one of the first OutputFile open at a time in the process) and then end the
        process by the same signal, as it would have ended without them. A signal that is ignored
        stays ignored. Call it once in main, before any OutputFile is opened.

        Thread: the main thread, before it starts others. */
    static void removeTemporaryFileOnSignals();

private:
    class Stream;

    /** Empty when the path may be replaced: nothing is there, or a regular file. Else the message
        that refuses it. */
    static juce::String whatBlocks (const juce::String& path);

    void discard();
    void releaseSignalSlot();
    void recordError (int errorNumber);
    juce::String failure (int errorNumber) const;

    juce::File target;
    juce::String temporaryPath;
    int descriptor = -1;
    int mode = -1;      // permission bits for the result; -1: those of a new file
    int firstError = 0; // errno of the first failed operation; 0 while all succeeded
    bool streamOut = false;
    bool holdsSignalSlot = false; // the signal handlers know the temporary path

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};
