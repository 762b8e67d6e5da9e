-- Checks a WAV that Ardour wrote against the test clip:
--   ardour7-lua check_output.lua <wav.lua> <clip.wav> <output.wav> <expectation> <channels> <label>
-- Expectations:
--   identical   every output channel is the clip, sample for sample from the first sample
--               (float rounding aside), as long as the clip: what a transparent plug-in gives
--               once the DAW has compensated its latency.
--   not-silent  every output channel carries signal (RMS no lower than 40 dB under the clip's).
--   continuous  not-silent, and while the clip plays the output never falls silent on every channel
--               for much longer than the clip's own gaps, and over the clip's last half second of
--               sound the output is not the clip (the double is there).
-- The clip may have several channels: output channel c is compared with clip channel min(c, n).
-- Every expectation also needs the given number of channels, finite samples and as many samples
-- as the clip.
-- Exits with status 1 and says why when the output does not meet the expectation.

local wav = dofile(arg[1])
local clip_path, output_path, expectation = arg[2], arg[3], arg[4]
local channels = math.tointeger(tonumber(arg[5] or "")) or error("channel count expected")
local label = arg[6] or output_path

local TOLERANCE = 1.0e-6
local MAX_LAG = 1 << 17

local failures = {}
local function fail(fmt, ...)
    failures[#failures + 1] = string.format(fmt, ...)
end

local clip = wav.read(clip_path)
local output = wav.read(output_path)
local input = clip.samples[1]

local function rms(samples, count)
    local sum = 0.0
    for i = 1, count do
        sum = sum + samples[i] * samples[i]
    end
    return math.sqrt(sum / math.max(1, count))
end

local function equal(a, b)
    return math.abs(a - b) <= TOLERANCE
end

-- For a report: the shift by which the channel matches the clip, if it does at all.
local function find_lag(samples)
    local first
    for i = 1, clip.frames do
        if math.abs(input[i]) > 1.0e-3 then
            first = i
            break
        end
    end
    if not first then
        return nil
    end
    local window = math.min(256, clip.frames - first + 1)
    for distance = 0, MAX_LAG do
        for _, lag in ipairs(distance == 0 and { 0 } or { distance, -distance }) do
            local matches = true
            for i = first, first + window - 1 do
                local o = samples[i + lag]
                if o == nil or not equal(o, input[i]) then
                    matches = false
                    break
                end
            end
            if matches then
                return lag
            end
        end
    end
    return nil
end

if output.rate ~= clip.rate then
    fail("sample rate %d, the clip's is %d", output.rate, clip.rate)
end
if output.channels ~= channels then
    fail("%d channel(s), expected %d", output.channels, channels)
end
if output.frames ~= clip.frames then
    fail("%d samples, the clip has %d", output.frames, clip.frames)
end

local clip_rms = rms(input, clip.frames)
local frames = math.min(output.frames, clip.frames)

for c = 1, output.channels do
    local samples = output.samples[c]
    local input = clip.samples[math.min(c, clip.channels)]
    local finite = true
    for i = 1, output.frames do
        local v = samples[i]
        if v ~= v or v == math.huge or v == -math.huge then
            fail("channel %d: sample %d is not a finite number (%s)", c, i - 1, tostring(v))
            finite = false
            break
        end
    end

    if finite and expectation == "identical" then
        local first, count, largest = nil, 0, 0.0
        for i = 1, frames do
            local difference = math.abs(samples[i] - input[i])
            if difference > TOLERANCE then
                first = first or i
                count = count + 1
                largest = math.max(largest, difference)
            end
        end
        if first then
            local lag = find_lag(samples)
            local why
            if rms(samples, frames) == 0.0 then
                why = "the channel is silent"
            elseif lag then
                why = string.format("the channel is the clip %s by %d samples",
                    lag > 0 and "delayed" or "advanced", math.abs(lag))
            else
                why = "the channel does not match the clip at any shift"
            end
            fail("channel %d differs from the clip at %d of %d samples, first at sample %d "
                .. "(%.9g instead of %.9g), by up to %.3g: %s", c, count, frames, first - 1,
                samples[first], input[first], largest, why)
        end
    elseif finite and (expectation == "not-silent" or expectation == "continuous") then
        local level = rms(samples, frames)
        if level < clip_rms * 0.01 then
            fail("channel %d is (nearly) silent: RMS %.3g against the clip's %.3g", c, level, clip_rms)
        end
    end

    if finite and expectation == "continuous" then
        -- While the clip sounds (from its first sound to its last), the output is never silent on
        -- every channel for longer than the clip itself is (its gaps between notes), give or take
        -- what a double that comes late or a latency change moves (4096 samples).
        local first, last
        for i = 1, frames do
            if math.abs(input[i]) > 1.0e-3 then
                first = first or i
                last = i
            end
        end
        local function longest_run(silent)
            local run, longest, at = 0, 0, nil
            for i = first or 1, last or 0 do
                run = silent(i) and run + 1 or 0
                if run > longest then
                    longest, at = run, i - run
                end
            end
            return longest, at
        end
        local clip_gap = longest_run(function(i) return input[i] == 0.0 end)
        local gap, at = longest_run(function(i)
            for k = 1, output.channels do
                if output.samples[k][i] ~= 0.0 then
                    return false
                end
            end
            return true
        end)
        if c == 1 and gap > clip_gap + 4096 then
            fail("the output falls silent for %d samples from sample %d while the clip plays (the clip's "
                .. "longest gap: %d samples)", gap, at, clip_gap)
        end
        -- The double is there over the clip's last half second of sound: some channel is not the clip.
        local differs = 0.0
        for k = 1, output.channels do
            local other = clip.samples[math.min(k, clip.channels)]
            for i = math.max(1, (last or 1) - math.floor(0.5 * clip.rate)), last or 0 do
                differs = math.max(differs, math.abs(output.samples[k][i] - other[i]))
            end
        end
        if c == 1 and differs < 0.01 then
            fail("the output is the clip itself over the clip's last half second of sound: no double")
        end
    end

    if expectation ~= "identical" and expectation ~= "not-silent" and expectation ~= "continuous" then
        error("unknown expectation '" .. tostring(expectation) .. "'")
    end
end

if #failures > 0 then
    print(string.format("FAILED %s (expected: %s)", label, expectation))
    for _, message in ipairs(failures) do
        print("  " .. message)
    end
    os.exit(1)
end
print(string.format("ok %s (%s): %d channel(s) of %d samples", label, expectation, output.channels,
    output.frames))
