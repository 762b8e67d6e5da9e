ardour {
    ["type"]    = "dsp",
    name        = "CORVANE Test Probe",
    category    = "Utility",
    license     = "AGPL-3.0",
    author      = "CORVANE",
    description = [[Passes audio through and, while armed, notes each call Ardour makes while its
engine freewheels (its length, whether the transport rolls, the transport position) into shared
memory: the CORVANE Ardour test puts it before the plug-in to see the calls the plug-in gets in an
export.]]
}

-- Shared memory, allocated by the session script:
--   int 0: armed (1) or not (0), int 1: calls noted so far (advanced here), int 2: room for calls,
--   from int 8: three ints a call (samples, transport rolling 1/0, transport sample).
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
    if shm:atomic_get_int (0) ~= 1 or not Session:engine ():freewheeling () then
        return
    end
    local k = shm:atomic_get_int (1)
    if k >= shm:atomic_get_int (2) then
        return
    end
    shm:atomic_set_int (HEADER + 3 * k, n_samples)
    shm:atomic_set_int (HEADER + 3 * k + 1, Session:transport_rolling () and 1 or 0)
    shm:atomic_set_int (HEADER + 3 * k + 2, Session:transport_sample ())
    shm:atomic_set_int (1, k + 1)
end
