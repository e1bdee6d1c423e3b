-- Loads the session made by render-prepare.lua, inserts the plug-in under
-- test on track "In", applies parameter values and tempo, and exports the
-- session range. Run with ardour7-lua; settings come from the environment:
--   RENDER_SESSION_DIR   session folder (its last component is the name)
--   RENDER_RATE          sample rate
--   RENDER_BLOCK         engine buffer size
--   RENDER_END           end of the export range, in samples
--   RENDER_PLUGIN_TYPE   lv2 | vst3 | none
--   RENDER_PLUGIN_ID     LV2 URI or VST3 class UID
--   RENDER_VST3_PATH     folder holding the VST3 bundle (already scanned into
--                        the plug-in cache by ardour-vst3-scanner)
--   RENDER_SETS          optional, one "parameter=value" per line
--   RENDER_LIST_PARAMS   optional, "1" prints the plug-in's parameters
--   RENDER_BPM           optional, session tempo
--   RENDER_EXPORT_DIR    folder that receives the export
--   RENDER_EXPORT_NAME   export file name without extension
--   RENDER_PRESET_ID     UUID of the export preset to use
--   RENDER_SAVE_ONLY     optional, "1": save the session with the plug-in in
--                        it instead of exporting (prints "render-run: saved")
-- Prints "render-run: done" once the export is written, or "render-run: failed"
-- after an error; what follows "done" is Ardour tearing down.

io.stdout:setvbuf("no")

local function fail(msg)
	print("render-run: error: " .. msg)
	print("render-run: failed")
	io.stdout:flush()
	-- Exiting with a plug-in loaded may crash in static destructors; the
	-- caller goes by the "failed" line, not by the exit status.
	os.exit(3, false)
end

local function env(name, optional)
	local v = os.getenv(name)
	if v == nil or v == "" then
		if optional then return nil end
		fail(name .. " is not set")
	end
	return v
end

local dir = env("RENDER_SESSION_DIR")
local name = dir:match("([^/]+)/*$")
local rate = math.tointeger(tonumber(env("RENDER_RATE")))
local block = math.tointeger(tonumber(env("RENDER_BLOCK")))
local range_end = math.tointeger(tonumber(env("RENDER_END")))
local ptype = env("RENDER_PLUGIN_TYPE")
local pid = env("RENDER_PLUGIN_ID", true)
local sets = env("RENDER_SETS", true)
local list_params = env("RENDER_LIST_PARAMS", true) == "1"
local bpm = env("RENDER_BPM", true)
local vst3_path = env("RENDER_VST3_PATH", true)
local export_dir = env("RENDER_EXPORT_DIR")
local export_name = env("RENDER_EXPORT_NAME")
local preset_id = env("RENDER_PRESET_ID")
local save_only = env("RENDER_SAVE_ONLY", true) == "1"

-- The plug-in list is read from the cache when the engine starts.
if vst3_path then
	ARDOUR.config():set_plugin_path_vst3(vst3_path)
end

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(block)
if AudioEngine:start(false) ~= 0 then
	fail("could not start the dummy audio engine")
end

if not load_session(dir, name) then
	fail("could not load the session in " .. dir)
end

local route = Session:route_by_name("In")
if route:isnil() or route:to_track():isnil() then
	fail("the session has no track called In")
end
local track = route:to_track()
if track:playlist():n_regions() ~= 1 then
	fail("track In should hold one region, it holds " .. track:playlist():n_regions())
end
track = nil

-- Wire In -> Master explicitly: Ardour connects new tracks from a background
-- thread, so the saved session may or may not have these connections.
route:input():disconnect_all(nil)
do
	local outs, master_ins = route:output(), Session:master_out():input()
	for i = 0, 1 do
		local port, dest = outs:audio(i), master_ins:audio(i)
		if port:isnil() or dest:isnil() then
			fail("track In or the master bus lacks audio port " .. (i + 1))
		end
		port:disconnect_all()
		port:connect(dest:name())
		if not port:connected_to(dest:name()) then
			fail("could not connect " .. port:name() .. " to " .. dest:name())
		end
	end
end

-- All control inputs of the plug-in, in the order LuaAPI.set_processor_param
-- counts them.
local function control_inputs(proc)
	local plug = proc:to_insert():plugin(0)
	local list = {}
	local n = 0
	while true do
		local cid, refs = plug:nth_parameter(n, false)
		if not refs[2] then break end
		if plug:parameter_is_input(cid) then
			local _, drefs = plug:get_parameter_descriptor(cid, ARDOUR.ParameterDescriptor())
			local pd = drefs[2]
			list[#list + 1] = {
				index = n, label = plug:parameter_label(cid),
				lower = pd.lower, upper = pd.upper,
				value = ARDOUR.LuaAPI.get_processor_param(proc, n, true),
			}
		end
		n = n + 1
	end
	return list
end

local function squash(s)
	return (s:lower():gsub("[^%w]", ""))
end

local function find_param(list, key)
	local index = key:match("^#(%d+)$")
	if index then
		index = tonumber(index)
		for _, p in ipairs(list) do
			if p.index == index then return p end
		end
		return nil
	end
	for _, p in ipairs(list) do
		if p.label == key then return p end
	end
	for _, p in ipairs(list) do
		if p.label:lower() == key:lower() then return p end
	end
	for _, p in ipairs(list) do
		if squash(p.label) == squash(key) then return p end
	end
	-- Last resort: a unique prefix ("sync" for "Sync BPM").
	local found = nil
	for _, p in ipairs(list) do
		if squash(key) ~= "" and squash(p.label):sub(1, #squash(key)) == squash(key) then
			if found then return nil end
			found = p
		end
	end
	return found
end

local function print_params(list)
	if ptype == "lv2" then
		print("render-run: note: a JUCE LV2 keeps its parameters as patch properties, which Ardour's Lua"
			.. " cannot set; only its LV2 control ports are listed here. Use --format vst3 for --set.")
	end
	if #list == 0 then
		print("render-run: the plug-in exposes no settable control inputs to Ardour")
		return
	end
	print(string.format("render-run: %d parameters (#index  name  [lower .. upper]  initial value):", #list))
	for _, p in ipairs(list) do
		print(string.format("  #%-3d %-32s [%g .. %g]  %g", p.index, p.label, p.lower, p.upper, p.value))
	end
end

local proc = nil
if ptype ~= "none" then
	local types = { lv2 = ARDOUR.PluginType.LV2, vst3 = ARDOUR.PluginType.VST3 }
	if not types[ptype] or not pid then
		fail("bad plug-in type '" .. tostring(ptype) .. "' or missing plug-in id")
	end
	-- A throw-away instance first: added, removed and destroyed before any
	-- export has run (see the note at the end), so a crash while the plug-in
	-- is torn down shows up here.
	do
		local probe = ARDOUR.LuaAPI.new_plugin(Session, pid, types[ptype], "")
		if probe:isnil() then
			fail("Ardour could not instantiate " .. ptype .. " plug-in " .. pid)
		end
		if route:add_processor_by_index(probe, 0, nil, true) ~= 0 then
			fail("could not add the plug-in to track In")
		end
		if route:remove_processor(probe, nil, true) ~= 0 then
			fail("could not remove the plug-in from track In")
		end
		probe = nil
		collectgarbage()
		collectgarbage()
		print("render-run: a first instance was added, removed and destroyed")
	end

	proc = ARDOUR.LuaAPI.new_plugin(Session, pid, types[ptype], "")
	if proc:isnil() then
		fail("Ardour could not instantiate " .. ptype .. " plug-in " .. pid)
	end
	if route:add_processor_by_index(proc, 0, nil, true) ~= 0 then
		fail("could not add the plug-in to track In")
	end
	local insert = proc:to_insert()
	print(string.format("render-run: added %s '%s' (%s): plug-in has %d audio in / %d out,"
		.. " fed %d in / %d out on the track, active=%s",
		ptype, insert:plugin(0):name(), insert:plugin(0):unique_id(),
		insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio(),
		insert:input_streams():n_audio(), insert:output_streams():n_audio(), tostring(proc:active())))

	local params = control_inputs(proc)
	if list_params then print_params(params) end
	if sets then
		for line in sets:gmatch("[^\n]+") do
			local key, value = line:match("^(.-)=(.*)$")
			local v = tonumber(value)
			if not key or not v then fail("bad --set '" .. line .. "', expected name=number") end
			local p = find_param(params, key)
			if not p then
				print_params(params)
				fail("no parameter '" .. key .. "'")
			end
			if v < p.lower or v > p.upper then
				fail(string.format("value %g for '%s' is outside [%g .. %g]", v, p.label, p.lower, p.upper))
			end
			if not ARDOUR.LuaAPI.set_processor_param(proc, p.index, v) then
				fail(string.format("Ardour refused %s=%g", p.label, v))
			end
			print(string.format("render-run: set #%d '%s' = %g (reads back %g)", p.index, p.label, v,
				ARDOUR.LuaAPI.get_processor_param(proc, p.index, true)))
		end
	end
elseif sets then
	fail("--set needs a plug-in")
end

if bpm then
	local qpm = tonumber(bpm)
	local tm = Temporal.TempoMap.fetch_writable()
	tm:set_tempo(Temporal.Tempo(qpm, qpm, 4), Temporal.timepos_t(0))
	Temporal.TempoMap.update(tm)
	print(string.format("render-run: tempo %g BPM (map reads %g)", qpm,
		Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0))))
end

if save_only then
	if Session:save_state("", false, false, false, false, false) ~= 0 then
		fail("could not save the session")
	end
	print("render-run: saved")
	print("render-run: done")
	io.stdout:flush()
	os.exit(0, false)
end

local export = Session:simple_export()
export:set_folder(export_dir)
export:set_name(export_name)
export:set_range(0, range_end)
if not export:set_preset(preset_id) then
	fail("export preset " .. preset_id .. " not found")
end
if not export:check_outputs() then
	fail("the master bus has no outputs to export")
end
local t0 = ARDOUR.LuaAPI.monotonic_time()
if not export:run_export() then
	fail("export failed")
end
print(string.format("render-run: exported %d samples in %.2f s", range_end,
	(ARDOUR.LuaAPI.monotonic_time() - t0) / 1e6))

print("render-run: done")

-- Ardour 7.3's exporter now and then corrupts the heap (with or without a
-- plug-in; seen with the stock export presets too), which shows as a crash
-- in whatever frees memory next: removing the plug-in or closing the session.
-- So everything from here on is best effort, and the caller goes by the
-- "done" line above. Lua's own teardown is skipped: it would destroy the
-- exporter after the session it points into.
if proc then
	route:remove_processor(proc, nil, true)
	proc = nil
	collectgarbage()
	print("render-run: plug-in removed")
end
route = nil
collectgarbage()
close_session()
print("render-run: session closed")
os.exit(0, false)
