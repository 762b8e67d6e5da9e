ardour {
    ["type"]    = "dsp",
    name        = "CORVANE Test Player",
    category    = "Utility",
    license     = "AGPL-3.0",
    author      = "CORVANE",
    description = [[Plays a mono clip that the session script put into shared memory, one sample
after the other from the first call on. The CORVANE Ardour test bounces a track with this processor
to turn a WAV file into a region, as the headless session has no audio import.]]
}

-- Shared memory, written by the session script before the processor is added to a route:
--   int 0: clip length in samples, int 1: read position (advanced here), floats from 8: the clip.
local HEADER = 8

function dsp_ioconfig ()
    return { { audio_in = 1, audio_out = 1 } }
end

function dsp_run (ins, outs, n_samples)
    local shm = self:shmem ()
    local total = shm:atomic_get_int (0)
    local pos = shm:atomic_get_int (1)
    local n = math.max (0, math.min (n_samples, total - pos))
    if n > 0 then
        ARDOUR.DSP.copy_vector (outs[1], shm:to_float (HEADER + pos), n)
    end
    if n < n_samples then
        ARDOUR.DSP.memset (outs[1]:offset (n), 0, n_samples - n)
    end
    shm:atomic_set_int (1, pos + n)
end
