-- Creates the session that tools/ardour-render.sh renders through: one stereo
-- audio track "In" whose playlist holds a single region made of two mono
-- float files (left and right) that the caller drops into the session's
-- audiofiles folder, and a session range covering the region plus any tail.
--
-- Run with ardour7-lua. Settings come from the environment:
--   RENDER_SESSION_DIR   session folder to create (must not exist yet)
--   RENDER_RATE          sample rate of the session
--   RENDER_LENGTH        length of the region, in samples
--   RENDER_END           end of the session range, in samples (>= length)
--   RENDER_SOURCE_L/R    file names of the left/right sources (no folder)
--
-- Ardour's Lua has no way to import a file without the GUI editor, so the
-- region is written into the saved session file here, before it is loaded
-- again by render-run.lua in a separate process (closing a session that was
-- loaded after another one in the same luasession process hangs in 7.3).

io.stdout:setvbuf("no")

local function env(name)
	local v = os.getenv(name)
	if v == nil or v == "" then
		error("render-prepare: " .. name .. " is not set")
	end
	return v
end

local dir = env("RENDER_SESSION_DIR")
local rate = math.tointeger(tonumber(env("RENDER_RATE")))
local length = math.tointeger(tonumber(env("RENDER_LENGTH")))
local range_end = math.tointeger(tonumber(env("RENDER_END")))
local src_l = env("RENDER_SOURCE_L")
local src_r = env("RENDER_SOURCE_R")
-- The interchange folder is named after the session folder; keep both equal.
local name = dir:match("([^/]+)/*$")

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(1024)
if AudioEngine:start(false) ~= 0 then
	error("render-prepare: could not start the dummy audio engine")
end

if not create_session(dir, name, rate) then
	error("render-prepare: could not create a session in " .. dir)
end
Session:cfg():set_use_region_fades(false)

local tracks = Session:new_audio_track(2, 2, nil, 1, "In",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "render-prepare: could not add the audio track")

-- Session-file time values are superclock positions ("a<ticks>"); let
-- Temporal do the conversion at the engine's (= session's) rate.
local len_str = Temporal.timepos_t(length):str()
local end_str = Temporal.timepos_t(range_end):str()

Session:save_state("", false, false, false, false, false)
close_session()

local path = dir .. "/" .. name .. ".ardour"
local f = assert(io.open(path, "r"))
local xml = f:read("a")
f:close()

local counter = math.tointeger(tonumber(xml:match('<Session [^>]-id%-counter="(%d+)"')))
assert(counter, "render-prepare: no id-counter in " .. path)
local id_src_l, id_src_r, id_region, id_range = counter + 1, counter + 2, counter + 3, counter + 4

local function xml_escape(s)
	return (s:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"):gsub('"', "&quot;"))
end

local sources = string.format([[
  <Sources>
    <Source name="%s" type="audio" flags="" id="%d" captured-for="In" channel="0" origin="" gain="1"/>
    <Source name="%s" type="audio" flags="" id="%d" captured-for="In" channel="0" origin="" gain="1"/>
  </Sources>]], xml_escape(src_l), id_src_l, xml_escape(src_r), id_src_r)

-- No fades and no envelope, so the track plays the files sample for sample.
local region = string.format('<Region name="In" muted="0" opaque="1" locked="0" video-locked="0" automatic="0"'
	.. ' whole-file="0" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0"'
	.. ' position-locked="0" valid-transients="0" start="a0" length="%s@a0" sync-position="a0" ancestral-start="a0"'
	.. ' ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0"'
	.. ' default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1"'
	.. ' id="%d" type="audio" first-edit="nothing" source-0="%d" source-1="%d" master-source-0="%d"'
	.. ' master-source-1="%d" channels="2"/>',
	len_str, id_region, id_src_l, id_src_r, id_src_l, id_src_r)

local locations = string.format([[
  <Locations>
    <Location id="%d" name="session" start="a0" end="%s" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>
  </Locations>]], id_range, end_str)

local n
xml, n = xml:gsub("\n  <Sources/>", function() return "\n" .. sources end, 1)
assert(n == 1, "render-prepare: no empty <Sources/> in " .. path)
xml, n = xml:gsub('(<Playlist [^>]-name="In"[^>]-)/>', function(head)
	return head .. ">\n      " .. region .. "\n    </Playlist>"
end, 1)
assert(n == 1, "render-prepare: no empty playlist for track In in " .. path)
xml, n = xml:gsub("\n  <Locations/>", function() return "\n" .. locations end, 1)
assert(n == 1, "render-prepare: no empty <Locations/> in " .. path)
xml = xml:gsub('(<Session [^>]-id%-counter=")%d+(")', "%1" .. (counter + 10) .. "%2", 1)

f = assert(io.open(path, "w"))
f:write(xml)
f:close()
print("render-prepare: session " .. path .. " ready (" .. length .. " samples, range end " .. range_end .. ")")
print("render-prepare: done")
-- Skip luasession's own teardown, which now and then crashes in Ardour 7.3;
-- the session is closed and its file written.
os.exit(0, false)
