// The corvane_host program on the command line: how it reads its arguments, what it does with
// whatever is at the output path, and what a failed write leaves. Every file is made in a
// temporary folder of the test.

#include "tests/host/HostTestSupport.h"
#include "tests/host/WavTestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// With --tail 0, render must write exactly this many frames, since writeInput makes an input of
// this length by default.
constexpr int inputFrames = 11025; // a quarter of a second at 44.1 kHz
// The case with no --tail expects 11025 + 22050 = 33075 output samples, so a new default tail in
// render means changing this too.
constexpr int defaultTail = 22050; // render's half second

/** A mono sine of the given length (a quarter of a second by default) as 16-bit WAV. */
juce::File writeInput (const TemporaryFolder& temp, int frames = inputFrames)
{
    juce::AudioBuffer<float> sine (1, frames);
    for (int i = 0; i < frames; ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (0.0628 * i));

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        // The writer owns the MemoryOutputStream that appends into bytes. Destroying the writer at
        // the end of the inner scope completes the WAV header, so bytes is used only after that.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (sine, 0, frames);
    }
    return temp.write ("in.wav", bytes);
}

/** The samples of a WAV file as JUCE's own reader reads them; none when there is no such file. */
juce::AudioBuffer<float> samplesIn (const juce::File& file)
{
    // createInputStream gives null for a missing or unopenable file, and then no reader is made.
    auto stream = file.createInputStream();
    juce::WavAudioFormat wav;
    // The released stream goes to the reader. Because the second argument is true, the reader also
    // deletes the stream when the header cannot be parsed.
    const std::unique_ptr<juce::AudioFormatReader> reader (
        stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    juce::AudioBuffer<float> samples;

    // A missing file, or one JUCE cannot parse, yields a buffer of 0 channels and 0 samples.
    if (reader != nullptr)
    {
        samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Reads the whole file, from its first frame, into the start of the buffer. The two true
        // flags use the reader's own left and right channels.
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    }

    return samples;
}

/** Starts the built corvane_host, its output discarded, with the signals the tests send at their
    default actions whatever the test runner inherited. Returns its process ID, or -1. */
pid_t startConsoleHost (const juce::StringArray& arguments)
{
    // argv[0] is the program path. strings owns the storage every argv pointer refers to, so it
    // must outlive the posix_spawn call.
    std::vector<std::string> strings{ CORVANE_HOST_PROGRAM };
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& string : strings)
        argv.push_back (string.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The file actions run in the child only, before the program starts, so the test runner's own
    // output is untouched.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // Ignored signals stay ignored across exec, and a blocked mask is inherited. Without this
    // reset, a runner that ignores or blocks these signals would keep kill from ending the child.
    sigset_t defaults, none;
    sigemptyset (&defaults);
    sigemptyset (&none);
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&defaults, signal);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    // posix_spawn uses the two signal sets only when these flags are set.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno. It takes argv[0] as a path
    // with no PATH search, and the child inherits the test's environment.
    const auto started = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return started ? pid : -1;
}

/** The names in a folder, sorted, joined by "|". */
juce::String namesIn (const juce::File& folder)
{
    // Directory entries come in no fixed order, so the names are sorted before joining and
    // compared with fixed strings.
    juce::StringArray names;
    // Hidden names too: a temporary file left behind would be one.
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // The sort is case-sensitive, and a space sorts before any letter, so "a file.txt" comes
    // before "in.wav". An empty folder gives an empty string.
    names.sort (false);
    return names.joinIntoString ("|");
}

/** The command line of one of the three commands that write a file, with the given options. */
juce::StringArray commandLine (const juce::String& command, const juce::File& input, const juce::File& output,
                               const juce::StringArray& options = {})
{
    juce::StringArray line{ command };

    // Only render takes a plug-in bundle before its input, and it uses the first module of
    // allModules().
    if (command == "render")
        line.add (allModules()[0].bundle);

    // example writes a file from nothing, so it gets no input path.
    if (command != "example")
        line.add (input.getFullPathName());

    line.add (output.getFullPathName());
    // Options follow the positional arguments, as in "render <bundle> <in> <out> --tail 0".
    line.addArray (options);
    return line;
}
} // namespace

// A refused argument must give exit code 2, name the rule it broke and leave no output file. An
// accepted one must write exactly the frames listed.
TEST (ConsoleHost, ReadsEveryNumberWhollyAndWithinItsRange)
{
    struct Case
    {
        const char* command;
        juce::StringArray options;
        int exitCode;
        const char* said;        // a part of the output
        juce::int64 frames = -1; // in the output file; -1: no file
    };

    const auto tail = "--tail must be a number of seconds from 0 to 3600";
    const auto block = "--block must be a whole number of samples from 1 to 65536";
    const auto rate = "--rate must be a sample rate in Hz from 8000 to 768000";
    // The duration text stops at "to" because its upper bound depends on the input file; the
    // 3600.26 case checks "to 3600.250 for this file".
    const auto duration = "--duration must be a number of seconds from 0.001 to";
    const auto intensity = "--param intensity must be a number from 0 to 100";
    const auto mode = "--param mode must be one of ELECTRIC DI, UNIVERSAL or an index from 0 to 1";

    // Worked numbers: --tail 0.1 at 44.1 kHz adds 4410 frames, so 11025 + 4410 = 15435. render-ara
    // at 8000 Hz for 0.5 s gives 4000, and at 16000 Hz with no --duration it also gives 4000, a
    // quarter second, the input's length.
    const std::vector<Case> cases{
        { "render", { "--tail", "inf" }, 2, tail },
        { "render", { "--tail", "abc" }, 2, tail },
        { "render", { "--tail", "-5" }, 2, tail },
        { "render", { "--tail", "nan" }, 2, tail },
        { "render", { "--tail", "1e9" }, 2, tail },
        { "render", { "--tail", "3600.01" }, 2, tail },
        { "render", { "--tail", "0x10" }, 2, tail },
        { "render", { "--tail", " 5" }, 2, tail },
        { "render", { "--block", "1e9" }, 2, block },
        { "render", { "--block", "0" }, 2, block },
        { "render", { "--block", "65537" }, 2, block },
        { "render", { "--block", "512.0" }, 2, block },
        { "render", { "--block", "512x" }, 2, block },
        { "render", { "--param", "intensity=999" }, 2, intensity },
        { "render", { "--param", "intensity=50x" }, 2, intensity },
        { "render", { "--param", "mode=7" }, 2, mode },
        { "render", { "--param", "mode=0.5" }, 2, mode },
        { "render",
          { "--param", "nothing=1" },
          2,
          "--param must be the ID of one of the plug-in's parameters" },
        { "render-ara", { "--rate", "48000x" }, 2, rate },
        { "render-ara", { "--rate", "7999" }, 2, rate },
        { "render-ara", { "--rate", "768001" }, 2, rate },
        { "render-ara", { "--rate", "nan" }, 2, rate },
        { "render-ara", { "--duration", "1e9" }, 2, duration },
        { "render-ara", { "--duration", "1e300" }, 2, duration },
        { "render-ara", { "--duration", "0" }, 2, duration },
        { "render-ara", { "--duration", "-1" }, 2, duration },
        { "render-ara", { "--duration", "3600.26" }, 2, "to 3600.250 for this file" },
        { "render-ara", { "--block", "1e9" }, 2, block },
        { "render-ara", { "--param", "intensity=-1" }, 2, intensity },
        // A text that converts to no number.
        { "render", { "--param", "intensity=nan" }, 2, intensity },
        { "render", { "--param", "timing=NaN" }, 2, "--param timing must be a number from -100 to 100" },
        { "render-ara", { "--param", "width=nan" }, 2, "--param width must be a number from 0 to 100" },
        { "render-ara",
          { "--param", "wide_level=nan" },
          2,
          "--param wide_level must be a number from 0 to 100" },
        { "render", { "--tail", "0" }, 0, "11025 output samples", inputFrames },
        { "render", { "--tail", "0.1", "--block", "65536" }, 0, "15435 output samples", inputFrames + 4410 },
        { "render",
          { "--param", "intensity=100", "--param", "mode=UNIVERSAL", "--param", "variation=6" },
          0,
          "33075 output samples",
          inputFrames + defaultTail },
        { "render-ara", { "--rate", "8000", "--duration", "0.5" }, 0, "4000 output samples", 4000 },
        { "render-ara", { "--rate", "16000", "--block", "7" }, 0, "4000 output samples", 4000 },
    };

    const TemporaryFolder temp;
    const auto input = writeInput (temp);
    const auto output = temp.folder.getChildFile ("out.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.command) + " " + c.options.joinIntoString (" "));
        // Without this, a file left by an earlier accepted case would pass as this case's output.
        output.deleteFile();
        // Under a file-size limit of 16 MiB: an argument read as something huge cannot fill the disk.
        const auto run = runConsoleHost (commandLine (c.command, input, output, c.options), 16 << 20);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << run.output;
        EXPECT_EQ (output.existsAsFile() ? framesIn (output) : -1, c.frames);
    }
}

// For every command and each kind of non-regular entry at the output path, the host must refuse
// with exit code 1 and leave the entry, the linked file and the folder as they were. A regular
// file must be replaced, with setuid and setgid dropped.
TEST (ConsoleHost, OnlyARegularFileAtTheOutputPathIsReplaced)
{
    struct Kind
    {
        const char* name;
        const char* said; // what the host calls it
        std::function<bool (const juce::File&)> make;
    };

    const TemporaryFolder temp;
    const auto input = writeInput (temp);
    // This file is the target of the first link. Its text staying "kept" shows the host never
    // wrote through the link.
    const auto aFile = temp.write ("a file.txt", juce::MemoryBlock ("kept", 4));

    const std::vector<Kind> kinds{
        { "an empty directory", "a directory",
          [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
        { "a directory with a file", "a directory",
          [] (const juce::File& f)
          { return f.createDirectory().wasOk() && f.getChildFile ("inside").replaceWithText ("kept"); } },
        { "a FIFO", "a FIFO",
          [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; } },
        { "a character device", "a device",
          [] (const juce::File& f)
          { return ::mknod (f.getFullPathName().toRawUTF8(), S_IFCHR | 0644, makedev (1, 3)) == 0; } },
        { "a symbolic link to a file", "a symbolic link",
          [&aFile] (const juce::File& f)
          { return ::symlink (aFile.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; } },
        { "a dangling symbolic link", "a symbolic link",
          [] (const juce::File& f) { return ::symlink ("nowhere", f.getFullPathName().toRawUTF8()) == 0; } },
    };

    /** What is at a path, as far as the test can tell it apart. */
    const auto describe = [] (const juce::File& f)
    {
        struct stat status
        {
        };
        // lstat describes a link itself, not its target, so a dangling link still counts as
        // something at the path.
        if (::lstat (f.getFullPathName().toRawUTF8(), &status) != 0)
            return juce::String ("nothing");
        // readlink does not NUL-terminate and returns -1 for anything but a link. The buffer is
        // zeroed, one byte is kept free, and a negative length is clamped to 0 below.
        char target[256] = {};
        const auto length = ::readlink (f.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        // Type and mode bits, device number, link target and a directory's names are combined
        // here, so replacing, retyping, relinking or filling the entry changes this string.
        return juce::String::toHexString ((int) status.st_mode) + " " +
               juce::String ((juce::int64) status.st_rdev) + " " +
               juce::String (target, (size_t) std::max<ssize_t> (length, 0)) + " " +
               (f.isDirectory() ? namesIn (f) : juce::String());
    };

    for (const auto* command : { "render", "render-ara", "example" })
    {
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (juce::String (command) + " onto " + kind.name);
            const auto path = temp.folder.getChildFile ("out.wav");
            // Clears what the previous kind left without following links, so a link's target is
            // never deleted.
            ASSERT_TRUE (path.deleteRecursively (false));

            if (!kind.make (path))
            {
                // Only a device node needs a privilege; every other kind is always made.
                ASSERT_EQ (juce::String (kind.said), "a device") << std::strerror (errno);
                continue;
            }

            // Both snapshots are taken after the kind is made, so the checks below compare against
            // the kind itself.
            const auto before = describe (path);
            const auto namesBefore = namesIn (temp.folder);
            const auto run = runConsoleHost (commandLine (command, input, path));
            // Exit code 1 marks a refused output path, as distinct from 2 for a refused argument
            // in the test above.
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (
                run.output.contains ("will not write " + path.getFullPathName() + ": it is " + kind.said))
                << run.output;
            // The entry at the path must be unchanged, the linked file must keep its text, and no
            // temporary file may remain.
            EXPECT_EQ (describe (path), before);
            EXPECT_EQ (aFile.loadFileAsString(), "kept");
            EXPECT_EQ (namesIn (temp.folder), namesBefore);
        }

        // A regular file is replaced whole, and keeps its permission bits: not setuid or setgid,
        // which would make a program of a file written anew.
        for (const auto& [mode, kept] : { std::pair{ 0640u, 0640u }, std::pair{ 06755u, 0755u } })
        {
            SCOPED_TRACE (testing::Message()
                          << command << " onto a regular file of mode " << std::oct << mode);
            const auto path = temp.folder.getChildFile ("out.wav");
            ASSERT_TRUE (path.deleteRecursively (false));
            // An older regular file with other text, so framesIn finds frames only if the run
            // replaced it whole.
            ASSERT_TRUE (path.replaceWithText ("an older take"));
            // 06755 is 0755 plus setuid and setgid; 0640 has neither and must survive as it is.
            ASSERT_EQ (::chmod (path.getFullPathName().toRawUTF8(), mode), 0);
            const auto run = runConsoleHost (commandLine (command, input, path));
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_GT (framesIn (path), 0);
            struct stat status
            {
            };
            ASSERT_EQ (::stat (path.getFullPathName().toRawUTF8(), &status), 0);
            // 07777 keeps the permission, setuid, setgid and sticky bits but not the file type, so
            // 06755 must read back as 0755.
            EXPECT_EQ (status.st_mode & 07777, kept);
            // Only the test's own files remain, so no temporary name was left behind by the
            // replacement.
            EXPECT_EQ (namesIn (temp.folder), "a file.txt|in.wav|out.wav");
        }
    }
}

// Each write command runs twice, once to a fresh path and once over an older file. The size limit
// ends its write partway, and the host must report it, print no summary and leave the path as it
// was.
TEST (ConsoleHost, AFailedWriteIsReportedAndLeavesNoPartialFile)
{
    // Every file the host writes is limited to 64 KiB; each output is larger, so a write fails
    // part of the way as on a full disk.
    constexpr juce::int64 limit = 64 * 1024;

    const TemporaryFolder temp;
    const auto input = writeInput (temp);

    for (const auto* command : { "render", "render-ara", "example" })
    {
        for (const auto existing : { false, true })
        {
            SCOPED_TRACE (juce::String (command) + (existing ? " over an older file" : " to a new file"));
            const auto path = temp.folder.getChildFile ("out.wav");
            path.deleteFile();
            if (existing)
            {
                ASSERT_TRUE (path.replaceWithText ("an older take"));
            }
            // With an older file present this already lists out.wav, so the check below fails only
            // on an extra name, such as a leftover temporary file.
            const auto namesBefore = namesIn (temp.folder);

            const auto run = runConsoleHost (commandLine (command, input, path), limit);
            EXPECT_EQ (run.exitCode, 1) << run.output;
            // "File too large" is the system's text for EFBIG, the error a write beyond the
            // file-size limit gets.
            EXPECT_TRUE (run.output.contains ("cannot write " + path.getFullPathName() + ": File too large"))
                << run.output;
            // "output samples" appears only in the summary of a finished write.
            EXPECT_FALSE (run.output.contains ("output samples")) << run.output;
            // "(none)" stands for no file, so a new path must stay absent and an older file must
            // keep its exact text.
            EXPECT_EQ (path.existsAsFile() ? path.loadFileAsString() : juce::String ("(none)"),
                       existing ? "an older take" : "(none)");
            EXPECT_EQ (namesIn (temp.folder), namesBefore);
        }
    }
}

TEST (ConsoleHost, WritesAFileWhoseNameIsAsLongAsTheFileSystemTakes)
{
    // The temporary file beside it has a name of its own, which must fit as well.
    for (const auto length : { 238, 255 })
    {
        SCOPED_TRACE (juce::String (length) + " bytes");
        const TemporaryFolder temp;
        // length - 4 letters plus ".wav" make exactly length bytes, for example 251 + 4 = 255.
        const auto path = temp.folder.getChildFile (juce::String::repeatedString ("a", length - 4) + ".wav");
        const auto run = runConsoleHost ({ "example", path.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_GT (framesIn (path), 0);
        // A temporary file left behind, or one that could not be made beside the long name, would
        // show here.
        EXPECT_EQ (namesIn (temp.folder), path.getFileName());
    }
}

// Each render command is signalled once its temporary file appears. It must die of that very
// signal and leave only the input behind.
TEST (ConsoleHost, ASignalEndsARenderWithoutLeavingItsTemporaryFile)
{
    const TemporaryFolder temp;
    const auto input = writeInput (temp, 10 * 44100); // ten seconds, rendered in real time
    const auto output = temp.folder.getChildFile ("out.wav");

    for (const auto* command : { "render", "render-ara" })
    {
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        {
            SCOPED_TRACE (juce::String (command) + " ended by " + juce::String (strsignal (signal)));
            // --realtime paces the render, so it is still running when the signal comes.
            const auto pid = startConsoleHost (commandLine (command, input, output, { "--realtime" }));
            ASSERT_GT (pid, 0);

            // The signal comes once the temporary file is there, while the render goes on.
            const auto hangAfter = juce::Time::getMillisecondCounter() + 60000;
            int status = 0;
            auto ended = false;

            // Polls until some name besides in.wav appears, which is the host's temporary file, or
            // until a minute passes.
            while (namesIn (temp.folder) == "in.wav" && juce::Time::getMillisecondCounter() < hangAfter)
            {
                // With WNOHANG, waitpid returns 0 while the child runs. When it returns pid, the
                // child is reaped and status holds how it ended.
                ended = ::waitpid (pid, &status, WNOHANG) == pid;

                if (ended)
                    break;

                juce::Thread::sleep (5);
            }

            // Signals and waits only for a child not yet reaped, since waiting again on a reaped
            // pid would fail.
            if (!ended)
            {
                ASSERT_EQ (::kill (pid, signal), 0);
                ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            }

            EXPECT_FALSE (ended) << "ended on its own before it wrote anything";
            // This holds only if the process ended by the signal itself, not by exiting with a
            // code after catching it.
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
            // The temporary file must be gone and no output written.
            EXPECT_EQ (namesIn (temp.folder), "in.wav");
        }
    }
}

// Every file goes to both render commands with bypass on. An accepted file must come out as the
// same 2000-frame ramp on two channels; a refused one must give its reason and leave no output.
TEST (ConsoleHost, BothRenderCommandsReadAFileAlikeOrRefuseIt)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String refusal = {}; // the reason given; empty: the file is read
    };

    // 2000 frames of a mono ramp, in files laid out every which way.
    constexpr int frames = 2000;
    const WavSpec mono{ 1, 1, 44100, 16 };
    const auto ramp = rampData (mono, frames);
    // Builds a whole WAV of this spec around the shared ramp, so every accepted layout must decode
    // to the same samples.
    const auto file = [&ramp] (WavSpec spec, const juce::MemoryBlock& extraChunks = {})
    { return wavBytes (spec, ramp, extraChunks); };
    // Bytes appended after a finished file lie beyond the size its RIFF header states.
    const auto appended = [] (juce::MemoryBlock bytes, const juce::MemoryBlock& more)
    {
        bytes.append (more.getData(), more.getSize());
        return bytes;
    };
    auto dataFirst = mono;
    dataFirst.dataBeforeFormat = true;
    const auto unreadable = [] (const char* format)
    { return "a sample format it does not read: " + juce::String (format); };

    // The first five layouts must be read. Each case after them carries the exact reason the host
    // must give.
    const std::vector<Case> cases{
        { "RF64 whose ds64 chunk claims 1 TB of data",
          file ({ 1, 1, 44100, 16, -1, 1, true, (juce::int64) 1 << 40 }) },
        { "extensible, channel mask 0x80000000, claiming 4 GB",
          file ({ 0xfffe, 1, 44100, 16, -1, 1, false, 0xfffffff0u, -1, 0x80000000u }) },
        { "an empty PAD chunk between format and data", file (mono, chunk ("PAD ", 0, 0)) },
        { "an empty fact chunk between format and data", file (mono, chunk ("fact", 0, 0)) },
        { "the data before the format", file (dataFirst) },
        { "two format chunks, the first of 65535 channels, the second beyond the RIFF size",
          appended (file ({ 1, 65535, 44100, 16 }), formatChunk (mono)), "more than one format chunk" },
        { "two format chunks, the first of 2881 channels of 16 bits",
          file ({ 1, 2881, 44100, 16 }, formatChunk (mono)), "more than one format chunk" },
        { "RF64 whose ds64 chunk gives -400 bytes of data", file ({ 1, 1, 44100, 16, -1, 1, true, -400 }),
          "its ds64 chunk gives a negative data size (-400 bytes)" },
        { "RF64 whose ds64 chunk gives -100 bytes of data", file ({ 1, 1, 44100, 16, -1, 1, true, -100 }),
          "its ds64 chunk gives a negative data size (-100 bytes)" },
        { "65 bits in 16-bit frames", file ({ 1, 1, 44100, 65, 2 }), unreadable ("65-bit integer samples") },
        { "100 bits in 16-bit frames", file ({ 1, 1, 44100, 100, 2 }),
          unreadable ("100-bit integer samples") },
        { "0x8010 bits in 16-bit frames", file ({ 1, 1, 44100, 0x8010, 2 }),
          unreadable ("32784-bit integer samples") },
        { "0xffff bits in 16-bit frames", file ({ 1, 1, 44100, 0xffff, 2 }),
          unreadable ("65535-bit integer samples") },
        { "2147483647 Hz", file ({ 1, 1, 2147483647, 16 }), "a sample rate of 2147483647 Hz" },
        { "768001 Hz", file ({ 1, 1, 768001, 16 }), "a sample rate of 768001 Hz" },
        { "7999 Hz", file ({ 1, 1, 7999, 16 }),
          "a sample rate of 7999 Hz (the host reads 8000 to 768000 Hz)" },
        { "1000 Hz", file ({ 1, 1, 1000, 16 }), "a sample rate of 1000 Hz" },
    };

    const TemporaryFolder temp;
    const auto output = temp.folder.getChildFile ("out.wav");

    for (const auto& c : cases)
    {
        const auto input = temp.write ("in.wav", c.bytes);

        for (const auto* command : { "render", "render-ara" })
        {
            SCOPED_TRACE (juce::String (command) + ", " + c.name);
            output.deleteFile();
            // Bypassed, both commands pass the input through as they read it, without a tail.
            juce::StringArray options{ "--param", "bypass=1" };
            // Only render takes --tail, and 0 keeps its output at the input's 2000 frames.
            if (juce::String (command) == "render")
                options.addArray ({ "--tail", "0" });

            // The 16 MiB limit keeps a file whose header claims terabytes from producing a huge
            // output.
            const auto run = runConsoleHost (commandLine (command, input, output, options), 16 << 20);

            if (c.refusal.isNotEmpty())
            {
                EXPECT_EQ (run.exitCode, 1) << run.output;
                EXPECT_TRUE (
                    run.output.contains ("cannot read " + input.getFullPathName() + ": " + c.refusal))
                    << run.output;
                // A refused input leaves neither an output nor a temporary file.
                EXPECT_EQ (namesIn (temp.folder), "in.wav");
                continue;
            }

            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("rendered 2000 samples")) << run.output;
            EXPECT_EQ (namesIn (temp.folder), "in.wav|out.wav");
            const auto rendered = samplesIn (output);
            EXPECT_EQ (rendered.getNumSamples(), frames);
            EXPECT_EQ (rendered.getNumChannels(), 2);

            // The comparison reads frames samples from each of two channels, so it runs only when
            // the buffer has that shape.
            if (rendered.getNumSamples() != frames || rendered.getNumChannels() != 2)
                continue;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* read = rendered.getReadPointer (ch);
                // find_if visits the frames in order, so the mutable counter i stays in step with
                // them. Any sample more than 1e-4 from the ramp counts as wrong.
                const auto wrong =
                    std::find_if (read, read + frames,
                                  [i = 0] (float x) mutable
                                  { return std::abs (x - rampSample (i++, frames, 0)) > 1.0e-4f; });
                // find_if returns the end when no frame is wrong, so the distance then equals
                // frames.
                EXPECT_EQ (wrong - read, frames) << "the first wrong frame of channel " << ch;
            }
        }
    }
}

// render-ara must refuse an input too large to hold before writing anything, whether through its
// sample cap or a failed allocation under an address-space limit.
TEST (ConsoleHost, RenderAraRefusesAFileItCannotHoldInMemory)
{
    struct Case
    {
        const char* name;
        juce::int64 frames;      // of 16-bit stereo
        juce::int64 memoryLimit; // of the program's address space; 0: none
        const char* reason;
    };

    // 1 << 28 stereo frames are 536870912 samples, twice the 268435456 cap. 1 << 27 frames make
    // exactly 268435456 samples, which the cap allows, so only the memory limit can refuse that
    // case.
    const std::vector<Case> cases
    {
        { "1 GiB of 16-bit stereo", (juce::int64) 1 << 28, 0,
          "its 536870912 samples (frames times channels) are more than 268435456" },
        // A sanitizer's shadow memory does not fit under an address-space limit.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            { "as many samples as it holds, under a memory limit of 768 MiB", (juce::int64) 1 << 27,
              768 << 20, "not enough memory for its 268435456 samples" },
#endif
    };

    const TemporaryFolder temp;
    const auto output = temp.folder.getChildFile ("out.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        output.deleteFile();
        // The header of the whole file, and the data as a hole the file system does not store.
        const WavSpec spec{ 1, 2, 44100, 16, -1, 1, false, c.frames * 4 };
        const auto header = wavBytes (spec, {});
        const auto input = temp.write ("in.wav", header);
        // truncate lengthens the header-only file to header plus data, and the added bytes read as
        // zeros.
        ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t) header.getSize() + c.frames * 4),
                   0);

        // A duration of 0.001 s keeps the render short should the input be read. A memory limit of
        // 0 means none, as the Case field says.
        const auto run = runConsoleHost (commandLine ("render-ara", input, output, { "--duration", "0.001" }),
                                         16 << 20, c.memoryLimit);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (
            run.output.contains ("cannot hold " + input.getFullPathName() + " in memory: " + c.reason))
            << run.output;
        EXPECT_EQ (namesIn (temp.folder), "in.wav");
    }
}
