-- Writes the mono test clip of the Ardour test as a 32-bit float WAV:
--   ardour7-lua make_signal.lua <wav.lua> <output.wav> <sample rate>
-- A quarter second of silence, three decaying noise bursts, a plucked tone (Karplus-Strong) and
-- half a second of silence, so that region edges, fades and tails never touch signal. The noise
-- comes from a fixed linear congruential generator: the clip is the same on every run.

local wav = dofile(arg[1])
local path = arg[2]
local rate = math.tointeger(tonumber(arg[3])) or error("sample rate expected")

local samples = {}
local function append_silence(seconds)
    for _ = 1, math.floor(seconds * rate) do
        samples[#samples + 1] = 0.0
    end
end

local seed = 20240613
local function noise()
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed / 1073741824.0 - 1.0
end

append_silence(0.25)

for burst = 1, 3 do
    local length = math.floor(0.18 * rate)
    local gain = 0.5 / burst
    for i = 0, length - 1 do
        local attack = math.min(1.0, i / 64.0)
        samples[#samples + 1] = gain * attack * math.exp(-6.0 * i / length) * noise()
    end
    append_silence(0.07)
end

-- Plucked string at 196 Hz: a noise-filled delay line with an averaging loop filter.
local period = math.floor(rate / 196.0 + 0.5)
local line = {}
for i = 1, period do
    line[i] = 0.4 * noise()
end
local length = math.floor(1.2 * rate)
local index = 1
for i = 0, length - 1 do
    local current = line[index]
    local following = line[index % period + 1]
    line[index] = 0.996 * 0.5 * (current + following)
    local fade = math.min(1.0, (length - i) / 256.0)
    samples[#samples + 1] = current * fade
    index = index % period + 1
end

append_silence(0.5)

wav.write(path, rate, { samples }, #samples)
print(string.format("test clip: %s, %d samples at %d Hz", path, #samples, rate))
