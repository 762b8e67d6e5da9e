-- The Ardour side of the CORVANE end-to-end test, run by ardour7-lua (see run_ardour_test.sh):
--
--   ardour7-lua session.lua wav-lua=wav.lua session=DIR plugin=NAME input=IN.wav
--       output=OUT.wav reference=REF.wav [strict-io=1] [export-folder=DIR] [param=NAME=VALUE]...
--       [automate=NAME@SECONDS=VALUE]... [preset-load=1]
-- (name=value arguments: ardour7-lua itself takes the ones that start with a dash)
--
-- Creates a session on the Dummy backend at the clip's sample rate, turns the mono clip into a
-- region (by bouncing a track that plays it from memory: ardour7-lua has no audio import), and
-- puts that region on two mono tracks at the same timeline position: "fx" with the VST3 plug-in
-- NAME as its first processor, and "reference" without. Rolls the transport over the region and
-- records each track's output, by timeline position, right before its outputs. Writes what "fx"
-- produced to OUT.wav and what "reference" produced to REF.wav, both starting at the region's
-- first sample. The session is never saved.
--
-- Ardour's own latency compensation decides the alignment: whatever latency the plug-in reports,
-- each track's output at transport sample p is the timeline's sample p.
--
-- strict-io=1 keeps the "fx" track's strict I/O, as Ardour does for a new mono track: the plug-in
-- then runs with one input and one output.
--
-- automate=NAME@SECONDS=VALUE writes an automation point of that parameter at that time into the
-- region (SECONDS from the region's start), and plays the parameter's automation; repeatable. The
-- value steps there; with NAME@SECONDS~VALUE it ramps there instead, in a straight line from the
-- point before (Ardour interpolates a continuous parameter between points). The host bypass (NAME#2
-- of "Bypass") is not automatable in Ardour: it is switched at that time while the transport rolls
-- (not in exports).
--
-- export-folder=DIR also exports the session's master (the "fx" track alone, the reference track at
-- gain 0) over the region, as Ardour exports: ahead of real time, into DIR, and writes the calls
-- the plug-in got in the export to DIR/calls.txt (a probe before the plug-in notes them).
--
-- param= sets a plug-in parameter by the name Ardour shows for it, in the plug-in's own units
-- (0..1 here). NAME selects the first input control of that name, NAME#k the k-th: the JUCE VST3
-- wrapper appends its own host "Bypass" after the plug-in's parameters, so "Bypass" is the
-- plug-in's Bypass parameter and "Bypass#2" the wrapper's.
--
-- preset-load=1 saves the parameters set by param= as a user preset in Ardour, sets each of them
-- otherwise, and loads the preset back, as from the plug-in's preset menu, before the transport
-- rolls. Ardour 7.3 holds a lock while it hands the preset's state to the plug-in and takes it
-- again when the plug-in asks for a restart: a plug-in that asks inside the state call hangs
-- Ardour in load_preset. The lines "preset load: started" and "preset load: done" mark the call
-- for run_ardour_test.sh.

local options = { param = {}, automate = {} }
for _, argument in ipairs(arg) do
    local key, value = argument:match("^([%w-]+)=(.*)$")
    if not key then
        error("bad argument '" .. argument .. "' (expected name=value)")
    elseif key == "param" or key == "automate" then
        table.insert(options[key], value)
    else
        options[key] = value
    end
end
for _, required in ipairs { "wav-lua", "session", "plugin", "input", "output", "reference" } do
    if not options[required] then
        error("missing " .. required .. "=...")
    end
end

local wav = dofile(options["wav-lua"])

-- Where the region starts on the timeline: over a second into the roll, so that Ardour's latency
-- pre-roll is long over, and on no block boundary.
local REGION_START = 65536 + 137
local PLAYER = "CORVANE Test Player"
local CAPTURE = "CORVANE Test Capture"
local PROBE = "CORVANE Test Probe"
local PROBE_CALLS = 8192
local HEADER = 8
local ROLL_TIMEOUT_SECONDS = 60

local function wait_until(what, condition, timeout_seconds)
    local deadline = ARDOUR.LuaAPI.monotonic_time() + timeout_seconds * 1e6
    while not condition() do
        if ARDOUR.LuaAPI.monotonic_time() > deadline then
            error(string.format("timed out after %d s waiting for %s", timeout_seconds, what))
        end
        ARDOUR.LuaAPI.usleep(10000)
    end
end

local function wait_for_cycles(n)
    if not ARDOUR.LuaAPI.wait_for_process_callback(n, 10000) then
        error("the audio engine stopped processing")
    end
end

local function new_luaproc(name)
    local proc = ARDOUR.LuaAPI.new_luaproc(Session, name)
    if proc:isnil() then
        error("Lua DSP script '" .. name .. "' not found in Ardour's script folders")
    end
    return proc, proc:to_insert():plugin(0):to_luaproc():shmem()
end

-- The lists the tracks came in: front() refers into its list, so each list must outlive the
-- script's use of its track (or a garbage collection leaves the track's handle dangling).
local track_lists = {}

local function new_mono_track(name, outputs)
    -- No input connections: the tracks play their regions only.
    local list = Session:new_audio_track(1, outputs, nil, 1, name, -1, ARDOUR.TrackMode.Normal, false)
    if list:size() ~= 1 then
        error("could not create track " .. name)
    end
    table.insert(track_lists, list)
    return list:front()
end

-- The input clip ----------------------------------------------------------------------------------

local clip = wav.read(options.input)
if clip.channels ~= 1 then
    error(options.input .. ": the test clip must be mono")
end
local input = clip.samples[1]
local length = clip.frames

if not create_session(options.session, "corvane", clip.rate) then
    error("could not create a session in " .. options.session)
end
print(string.format("session: %s, backend %s, %d Hz, %d samples per cycle",
    options.session, AudioEngine:current_backend_name(), Session:nominal_sample_rate(),
    Session:get_block_size()))
if Session:nominal_sample_rate() ~= clip.rate then
    error("the session does not run at the clip's rate")
end

-- The clip becomes a region: a bounce of a track whose only plug-in plays the clip from memory.
-- The track is inactive, so that only the bounce runs the player (from its first sample on), and
-- the bounce ends right after the player: the fader of a track that never ran ramps its gain up
-- on its first blocks.
local source = new_mono_track("clip", 1)
source:set_active(false, nil)
local player, player_memory = new_luaproc(PLAYER)
player_memory:allocate(HEADER + length)
player_memory:clear()
do
    local data = player_memory:to_float(HEADER):array()
    for i = 1, length do
        data[i] = input[i]
    end
end
player_memory:atomic_set_int(0, length)
if source:add_processor_by_index(player, 0, nil, true) ~= 0 then
    error("could not add the player to the clip track")
end
local region = source:bounce_range(0, length, ARDOUR.InterThreadInfo(), player, true, "corvane-clip")
if region:isnil() or region:length():samples() ~= length then
    error("bouncing the clip into a region failed")
end
do -- the region must hold the clip exactly
    local readable = region:to_audioregion():to_readable()
    local buffer = ARDOUR.DSP.DspShm(length)
    if readable:read(buffer:to_float(0), 0, length, 0) ~= length then
        error("could not read the clip's region back")
    end
    local data = buffer:to_float(0):array()
    for i = 1, length do
        if data[i] ~= input[i] then
            error(string.format("the clip's region differs from the clip at sample %d", i - 1))
        end
    end
end

-- The plug-in -------------------------------------------------------------------------------------

local plugin_info
for info in ARDOUR.LuaAPI.list_plugins():iter() do
    if info.type == ARDOUR.PluginType.VST3 and info.name == options.plugin then
        plugin_info = info
    end
end
if not plugin_info then
    local found = {}
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.type == ARDOUR.PluginType.VST3 then
            found[#found + 1] = "'" .. info.name .. "'"
        end
    end
    error(string.format("Ardour knows no VST3 plug-in named '%s' (it knows: %s); did "
        .. "ardour-vst3-scanner scan the bundle, and does VST3_PATH point at its folder?",
        options.plugin, #found > 0 and table.concat(found, ", ") or "none"))
end
print(string.format("plug-in: '%s' by %s, VST3 class %s, %s", plugin_info.name, plugin_info.creator,
    plugin_info.unique_id, plugin_info.path))

-- Finds the index (as ARDOUR.LuaAPI.set_processor_param counts) of the k-th input control
-- labelled 'name'.
local function find_control(plugin, selector)
    local name, nth = selector:match("^(.-)#(%d+)$")
    if not name then
        name, nth = selector, 1
    end
    nth = tonumber(nth)
    local seen = 0
    local which = 0
    while true do
        local id, refs = plugin:nth_parameter(which, false)
        if not refs[2] then
            break
        end
        if plugin:parameter_is_input(id) and plugin:parameter_label(id) == name then
            seen = seen + 1
            if seen == nth then
                return which
            end
        end
        which = which + 1
    end
    local names = {}
    which = 0
    while true do
        local id, refs = plugin:nth_parameter(which, false)
        if not refs[2] then
            break
        end
        if plugin:parameter_is_input(id) then
            names[#names + 1] = "'" .. plugin:parameter_label(id) .. "'"
        end
        which = which + 1
    end
    error(string.format("the plug-in has no parameter '%s' (its parameters: %s)", selector,
        table.concat(names, ", ")))
end

-- The two tracks ----------------------------------------------------------------------------------

local function add_capture(track, channels)
    local capture, memory = new_luaproc(CAPTURE)
    memory:allocate(HEADER + channels * length)
    memory:clear()
    memory:atomic_set_int(0, REGION_START)
    memory:atomic_set_int(1, length)
    memory:atomic_set_int(2, channels)
    if track:add_processor_by_index(capture, -1, nil, true) ~= 0 then
        error("could not add the capture to track " .. track:name())
    end
    return { track = track, memory = memory, channels = channels }
end

local function new_playing_track(name, strict_io)
    local track = new_mono_track(name, 2)
    -- A mono track may widen to stereo inside its plug-ins, unless it keeps strict I/O (Ardour's
    -- default for a new mono track), which gives a plug-in one input and one output.
    track:set_strict_io(strict_io)
    local copy = ARDOUR.RegionFactory.clone_region(region, false, false)
    copy:to_audioregion():set_fade_in_active(false)
    copy:to_audioregion():set_fade_out_active(false)
    track:playlist():add_region(copy, Temporal.timepos_t(REGION_START), 1, false, 0, 0, false)
    return track
end

local reference_track = new_playing_track("reference", false)
local fx_track = new_playing_track("fx", options["strict-io"] == "1")

local fx = ARDOUR.LuaAPI.new_plugin(Session, plugin_info.unique_id, ARDOUR.PluginType.VST3, "")
if fx:isnil() then
    error("Ardour could not instantiate the plug-in")
end
if fx_track:add_processor_by_index(fx, 0, nil, true) ~= 0 then
    error("could not add the plug-in to the track")
end
local insert = fx:to_insert()

-- Before the plug-in, a probe notes the calls of an export (see the exports below).
local probe, probe_memory = new_luaproc(PROBE)
probe_memory:allocate(HEADER + 3 * PROBE_CALLS)
probe_memory:clear()
probe_memory:atomic_set_int(2, PROBE_CALLS)
if fx_track:add_processor_by_index(probe, 0, nil, true) ~= 0 then
    error("could not add the probe to the track")
end
print(string.format("plug-in on a mono track: %d in, %d out", fx:input_streams():n_audio(),
    fx:output_streams():n_audio()))

local param_settings = {}
for _, setting in ipairs(options.param) do
    local selector, text = setting:match("^(.+)=([^=]+)$")
    local value = tonumber(text or "")
    if not selector or not value then
        error("bad param='" .. setting .. "' (expected param=NAME=NUMBER)")
    end
    local which = find_control(insert:plugin(0), selector)
    if not ARDOUR.LuaAPI.set_processor_param(fx, which, value) then
        error(string.format("could not set '%s' to %g (out of range?)", selector, value))
    end
    local now = ARDOUR.LuaAPI.get_processor_param(fx, which, true)
    if math.abs(now - value) > 1e-6 then
        error(string.format("'%s' reads %g after setting it to %g", selector, now, value))
    end
    print(string.format("parameter '%s' (control %d) = %g", selector, which, now))
    table.insert(param_settings, { selector = selector, which = which, value = value })
end

if options["preset-load"] == "1" then
    local plugin = insert:plugin(0)
    local preset = plugin:save_preset("CORVANE test preset")
    if not preset.valid then
        error("Ardour could not save a user preset of the plug-in")
    end
    print(string.format("saved the user preset %s", preset.uri))
    for _, setting in ipairs(param_settings) do
        local other = setting.value >= 0.5 and 0 or 1
        if not ARDOUR.LuaAPI.set_processor_param(fx, setting.which, other) then
            error(string.format("could not set '%s' to %g", setting.selector, other))
        end
    end
    wait_for_cycles(8)

    print("preset load: started")
    io.stdout:flush()
    if not plugin:load_preset(preset) then
        error("Ardour could not load the plug-in's user preset")
    end
    print("preset load: done")
    io.stdout:flush()

    for _, setting in ipairs(param_settings) do
        wait_until(string.format("'%s' to read the preset's %g", setting.selector, setting.value), function()
            return math.abs(ARDOUR.LuaAPI.get_processor_param(fx, setting.which, true) - setting.value) < 1e-6
        end, 10)
    end
end

-- Automation, and host bypass switches at their times while rolling.
local host_switches = {}
for _, point in ipairs(options.automate) do
    local selector, seconds, shape, text = point:match("^(.+)@([%d.]+)([=~])([^=~]+)$")
    local at, value = tonumber(seconds or ""), tonumber(text or "")
    if not selector or not at or not value then
        error("bad automate='" .. point .. "' (expected automate=NAME@SECONDS=NUMBER or NAME@SECONDS~NUMBER)")
    end
    if shape == "~" and selector == "Bypass#2" then
        error("the host bypass cannot ramp: " .. point)
    end
    local which = find_control(insert:plugin(0), selector)
    local position = REGION_START + math.floor(at * clip.rate)
    if selector == "Bypass#2" then
        table.insert(host_switches, { position = position, which = which, value = value })
    else
        local control = insert:to_automatable():automation_control(
            Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, which), true)
        if control:isnil() then
            error("no automation control for '" .. selector .. "'")
        end
        local list = control:alist()
        if list:events():size() == 0 then
            -- Before the first point the parameter keeps the value it has now.
            list:add(Temporal.timepos_t(0), ARDOUR.LuaAPI.get_processor_param(fx, which, false), false, true)
        end
        local before = list:eval(Temporal.timepos_t(position - 1))
        if shape == "=" then
            list:add(Temporal.timepos_t(position - 1), before, false, true)
        end
        list:add(Temporal.timepos_t(position), value, false, true)
        if shape == "~" and before ~= value then
            -- 50 ms before the point (Ardour keeps the points in ticks of a beat), a ramp is nearly
            -- there but not quite.
            local near = list:eval(Temporal.timepos_t(position - math.floor(0.05 * clip.rate)))
            if not (math.min(before, value) < near and near < math.max(before, value)) then
                error(string.format("Ardour does not ramp '%s': %g 50 ms before the point", selector, near))
            end
        end
        control:set_automation_state(ARDOUR.AutoState.Play)
    end
    print(string.format("automation of '%s' (control %d): %s %g at %.3f s into the region", selector,
        which, shape == "~" and "ramp to" or "step to", value, at))
end
table.sort(host_switches, function(a, b) return a.position < b.position end)

local captures = {
    add_capture(reference_track, 1),
    add_capture(fx_track, fx:output_streams():n_audio()),
}

-- Let the parameter changes and any latency change reach the plug-in and Ardour; the track's
-- latency, which Ardour compensates, must then be the plug-in's.
wait_for_cycles(8)
wait_until("Ardour to take the plug-in's latency into the track's", function()
    return fx_track:signal_latency() == insert:signal_latency()
end, 10)

print(string.format("plug-in latency %d samples; fx track latency %d, reference track latency %d; "
    .. "session worst route latency %d", insert:signal_latency(), fx_track:signal_latency(),
    reference_track:signal_latency(), Session:worst_route_latency()))

-- Rolling ----------------------------------------------------------------------------------------

for _, capture in ipairs(captures) do
    capture.memory:atomic_set_int(4, capture.track:output():latency())
    capture.memory:atomic_set_int(5, 1)
end

Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop,
    ARDOUR.TransportRequestSource.TRS_UI)
wait_until("the locate to the session start", function()
    return Session:transport_stopped() and Session:transport_sample() == 0
end, ROLL_TIMEOUT_SECONDS)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local next_switch = 1
wait_until("the region to play through", function()
    local switch = host_switches[next_switch]
    if switch and Session:transport_sample() >= switch.position then
        ARDOUR.LuaAPI.set_processor_param(fx, switch.which, switch.value)
        next_switch = next_switch + 1
    end
    for _, capture in ipairs(captures) do
        if capture.memory:atomic_get_int(3) < length then
            return false
        end
    end
    return true
end, ROLL_TIMEOUT_SECONDS)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until("the transport to stop", function() return Session:transport_stopped() end,
    ROLL_TIMEOUT_SECONDS)

for _, capture in ipairs(captures) do
    local memory = capture.memory
    if memory:atomic_get_int(3) ~= length or memory:atomic_get_int(6) ~= 0 then
        error(string.format("track %s: the recording is not one continuous pass (%d samples "
            .. "for %d, %d blocks out of sequence)", capture.track:name(),
            memory:atomic_get_int(3), length, memory:atomic_get_int(6)))
    end
    memory:atomic_set_int(5, 0)
end

-- Results ----------------------------------------------------------------------------------------

local function write_capture(capture, path)
    local channels = {}
    for c = 1, capture.channels do
        local data = capture.memory:to_float(HEADER + (c - 1) * length):array()
        local samples = {}
        for i = 1, length do
            samples[i] = data[i]
        end
        channels[c] = samples
    end
    wav.write(path, clip.rate, channels, length)
    print(string.format("wrote %s: %d channel(s), %d samples", path, capture.channels, length))
end

write_capture(captures[1], options.reference)
write_capture(captures[2], options.output)

-- Exports -----------------------------------------------------------------------------------------

if options["export-folder"] then
    -- A 32-bit float WAV without dither, from a preset of the test's own (Ardour's own presets
    -- dither or encode), in Ardour's configuration folder of this run.
    local preset_id = "6f3c1a62-9d1e-4b8f-a3a5-5c0e7b9c0d11"
    local folder = ARDOUR.user_config_directory(-1) .. "/export"
    os.execute("mkdir -p '" .. folder .. "'")
    local preset = io.open(folder .. "/corvane-float.preset", "w")
    preset:write([[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="]] .. preset_id .. [[" name="CORVANE test float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
]])
    preset:close()

    reference_track:gain_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    wait_for_cycles(8)

    -- Into a folder of its own: Ardour names the file after the preset.
    local folder = options["export-folder"]
    os.execute("mkdir -p '" .. folder .. "'")
    local export = Session:simple_export()
    export:set_name("corvane")
    export:set_folder(folder)
    export:set_range(REGION_START, REGION_START + length)
    if not export:set_preset(preset_id) then
        error("Ardour does not know the test's export preset")
    end
    probe_memory:atomic_set_int(1, 0)
    probe_memory:atomic_set_int(0, 1)
    if not export:run_export() then
        error("the export failed")
    end
    probe_memory:atomic_set_int(0, 0)
    print(string.format("exported the session into %s", folder))

    -- The calls the plug-in got in the export (samples, rolling, transport sample), one a line:
    -- two exports can only be alike when Ardour made the same calls.
    local calls = io.open(folder .. "/calls.txt", "w")
    for k = 0, probe_memory:atomic_get_int(1) - 1 do
        calls:write(string.format("%d %d %d\n", probe_memory:atomic_get_int(HEADER + 3 * k),
            probe_memory:atomic_get_int(HEADER + 3 * k + 1), probe_memory:atomic_get_int(HEADER + 3 * k + 2)))
    end
    calls:close()
end

-- The track lists go while the session still holds their tracks.
track_lists = {}
collectgarbage("collect")
close_session()
