ardour {
    ["type"]    = "dsp",
    name        = "CORVANE Test Capture",
    category    = "Utility",
    license     = "AGPL-3.0",
    author      = "CORVANE",
    description = [[Passes audio through and records it by timeline position while the transport
rolls, into shared memory that the session script reads back: the tap of the CORVANE Ardour test.]]
}

-- Shared memory, allocated and filled in by the session script before the processor runs:
--   int 0: first timeline sample to record, int 1: number of samples to record,
--   int 2: channels to record, int 3: samples recorded so far (advanced here),
--   int 4: latency downstream of this processor (route output latency),
--   int 5: armed (1) or not (0), int 6: blocks that did not continue where the last one ended,
--   floats from 8: channel c (from 0) at 8 + c * length.
-- While the transport rolls, Ardour's latency compensation plays every track so that what
-- leaves the route's outputs at transport sample p is the timeline's sample p. This processor
-- sits right before the outputs, so its input at transport sample p belongs to timeline sample
-- p + (latency downstream of it).
local HEADER = 8
local n_audio = 0

function dsp_ioconfig ()
    return { { audio_in = -1, audio_out = -1 } }
end

function dsp_configure (ins, outs)
    n_audio = ins:n_audio ()
end

function dsp_run (ins, outs, n_samples)
    for c = 1, n_audio do
        if ins[c] ~= outs[c] then
            ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
        end
    end

    local shm = self:shmem ()
    if shm:atomic_get_int (5) ~= 1 or not Session:transport_rolling () then
        return
    end
    local first = shm:atomic_get_int (0)
    local length = shm:atomic_get_int (1)
    local position = Session:transport_sample () + shm:atomic_get_int (4)
    local from = math.max (position, first)
    local to = math.min (position + n_samples, first + length)
    if to <= from then
        return
    end

    local recorded = shm:atomic_get_int (3)
    if from - first ~= recorded then
        shm:atomic_set_int (6, shm:atomic_get_int (6) + 1)
    end
    for c = 1, math.min (n_audio, shm:atomic_get_int (2)) do
        ARDOUR.DSP.copy_vector (shm:to_float (HEADER + (c - 1) * length + (from - first)),
                                ins[c]:offset (from - position), to - from)
    end
    shm:atomic_set_int (3, recorded + (to - from))
end
