-- Minimal WAV reading and writing in plain Lua 5.3, shared by the scripts of the Ardour test.
-- Writes 32-bit float WAV; reads 32-bit float and 16/24/32-bit integer PCM. Samples are held as
-- one Lua array per channel (1-based).

local wav = {}

local FORMAT_PCM = 1
local FORMAT_FLOAT = 3
local FORMAT_EXTENSIBLE = 0xFFFE

function wav.read(path)
    local f = assert(io.open(path, "rb"))
    local data = f:read("a")
    f:close()
    if #data < 12 or data:sub(1, 4) ~= "RIFF" or data:sub(9, 12) ~= "WAVE" then
        error(path .. ": not a RIFF/WAVE file")
    end

    local fmt, body
    local pos = 13
    while pos + 8 <= #data + 1 do
        local id, size = data:sub(pos, pos + 3), string.unpack("<I4", data, pos + 4)
        local chunk = data:sub(pos + 8, pos + 7 + size)
        if id == "fmt " then
            fmt = chunk
        elseif id == "data" then
            body = chunk
        end
        pos = pos + 8 + size + (size % 2)
    end
    if not fmt or not body then
        error(path .. ": no fmt or data chunk")
    end

    local format, channels, rate, _, _, bits = string.unpack("<I2I2I4I4I2I2", fmt)
    if format == FORMAT_EXTENSIBLE and #fmt >= 26 then
        format = string.unpack("<I2", fmt, 25)
    end
    local bytes = bits // 8
    local decode
    if format == FORMAT_FLOAT and bits == 32 then
        decode = function(p) return (string.unpack("<f", body, p)) end
    elseif format == FORMAT_PCM and (bits == 16 or bits == 24 or bits == 32) then
        local scale = 1.0 / (1 << (bits - 1))
        local code = "<i" .. bytes
        decode = function(p) return string.unpack(code, body, p) * scale end
    else
        error(string.format("%s: unsupported WAV format %d with %d bits", path, format, bits))
    end

    local frames = #body // (bytes * channels)
    local samples = {}
    for c = 1, channels do
        samples[c] = {}
    end
    local p = 1
    for i = 1, frames do
        for c = 1, channels do
            samples[c][i] = decode(p)
            p = p + bytes
        end
    end
    return { rate = rate, channels = channels, frames = frames, samples = samples }
end

-- Writes 'samples' (one array per channel, all of length 'frames') as 32-bit float WAV.
function wav.write(path, rate, samples, frames)
    local channels = #samples
    local parts = {}
    local block = {}
    for i = 1, frames do
        for c = 1, channels do
            block[#block + 1] = string.pack("<f", samples[c][i])
        end
        if #block >= 4096 then
            parts[#parts + 1] = table.concat(block)
            block = {}
        end
    end
    parts[#parts + 1] = table.concat(block)
    local body = table.concat(parts)

    local fmt = string.pack("<I2I2I4I4I2I2", FORMAT_FLOAT, channels, rate, rate * channels * 4, channels * 4, 32)
    local f = assert(io.open(path, "wb"))
    f:write("RIFF", string.pack("<I4", 4 + (8 + #fmt) + (8 + #body)), "WAVE")
    f:write("fmt ", string.pack("<I4", #fmt), fmt)
    f:write("data", string.pack("<I4", #body), body)
    f:close()
end

return wav
