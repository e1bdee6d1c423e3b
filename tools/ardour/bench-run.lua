-- Times one plug-in in headless Ardour: loads the session made by
-- render-prepare.lua, puts the plug-in on track "In" (or finds the one the
-- session already holds), exports the session range and prints Ardour's own
-- timing of the plug-in and the process's CPU time during the export.
-- Run with ardour7-lua; settings come from the environment:
--   BENCH_SESSION_DIR   session folder (its last component is the name)
--   BENCH_RATE          sample rate
--   BENCH_BLOCK         engine buffer size
--   BENCH_END           end of the export range, in samples
--   BENCH_MODE          insert | save | run
--                         insert: add the plug-in and save the session (for a
--                                 state to be put in the session file), no export
--                         run:    export; the plug-in is added first unless the
--                                 session holds one already (BENCH_PLUGIN_TYPE none: no plug-in)
--   BENCH_PLUGIN_TYPE   lv2 | vst3 | none
--   BENCH_PLUGIN_ID     LV2 URI or VST3 class UID
--   BENCH_VST3_PATH     folder holding the VST3 bundle (scanned into the cache)
--   BENCH_PRESET        optional, label of a preset to load (LV2 presets on LV2_PATH)
--   BENCH_SETTLE        optional, seconds to let the plug-in load files before the export
--   BENCH_EXPORT_DIR    folder that receives the export
--   BENCH_PRESET_ID     UUID of the export preset to use
-- Prints "bench-run: result avg_us=... cycles=... cpu_s=..." and "bench-run: done",
-- or "bench-run: failed".

io.stdout:setvbuf("no")

local function fail(msg)
	print("bench-run: error: " .. msg)
	print("bench-run: failed")
	io.stdout:flush()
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

-- CPU seconds (user + system) of this process so far, all threads.
local function process_cpu_seconds()
	local f = io.open("/proc/self/stat", "r")
	if not f then return -1 end
	local stat = f:read("a")
	f:close()
	-- Fields after the command name (which may hold spaces) start at the state.
	local rest = stat:match("%) (.*)$")
	local fields = {}
	for field in rest:gmatch("%S+") do fields[#fields + 1] = field end
	-- utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
	local ticks = tonumber(fields[12]) + tonumber(fields[13])
	local hz = 100
	local p = io.popen("getconf CLK_TCK 2>/dev/null")
	if p then
		hz = tonumber(p:read("l")) or 100
		p:close()
	end
	return ticks / hz
end

local dir = env("BENCH_SESSION_DIR")
local name = dir:match("([^/]+)/*$")
local rate = math.tointeger(tonumber(env("BENCH_RATE")))
local block = math.tointeger(tonumber(env("BENCH_BLOCK")))
local range_end = math.tointeger(tonumber(env("BENCH_END")))
local mode = env("BENCH_MODE")
local ptype = env("BENCH_PLUGIN_TYPE")
local pid = env("BENCH_PLUGIN_ID", true)
local vst3_path = env("BENCH_VST3_PATH", true)
local preset = env("BENCH_PRESET", true)
local settle = tonumber(env("BENCH_SETTLE", true) or "0")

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
	end
end

-- The plug-in the session holds already (a state put in the session file).
local proc = nil
for i = 0, 16 do
	local p = route:nth_plugin(i)
	if p:isnil() then break end
	proc = p
	break
end

if ptype ~= "none" and proc == nil then
	local types = { lv2 = ARDOUR.PluginType.LV2, vst3 = ARDOUR.PluginType.VST3 }
	if not types[ptype] or not pid then
		fail("bad plug-in type '" .. tostring(ptype) .. "' or missing plug-in id")
	end
	proc = ARDOUR.LuaAPI.new_plugin(Session, pid, types[ptype], "")
	if proc:isnil() then
		fail("Ardour could not instantiate " .. ptype .. " plug-in " .. pid)
	end
	if route:add_processor_by_index(proc, 0, nil, true) ~= 0 then
		fail("could not add the plug-in to track In")
	end
end

if proc ~= nil then
	local insert = proc:to_insert()
	print(string.format("bench-run: plug-in '%s' (%s), %d in / %d out",
		insert:plugin(0):name(), insert:plugin(0):unique_id(),
		insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio()))
	if preset then
		local plug = insert:plugin(0)
		local record = plug:preset_by_label(preset)
		if record == nil or not record.valid then
			fail("no preset labelled '" .. preset .. "'")
		end
		if not plug:load_preset(record) then
			fail("could not load preset '" .. preset .. "'")
		end
		print("bench-run: loaded preset '" .. preset .. "'")
	end
end

if mode == "insert" then
	Session:save_state("", false, false, false, false, false)
	print("bench-run: session saved with the plug-in")
	print("bench-run: done")
	os.exit(0, false)
end

if settle > 0 then
	-- Let background loading (response files) finish with the engine running.
	os.execute(string.format("sleep %g", settle))
end

local export = Session:simple_export()
export:set_folder(env("BENCH_EXPORT_DIR"))
export:set_name("bench")
export:set_range(0, range_end)
if not export:set_preset(env("BENCH_PRESET_ID")) then
	fail("export preset not found")
end
if not export:check_outputs() then
	fail("the master bus has no outputs to export")
end

if proc ~= nil then
	proc:to_insert():clear_stats()
end
local cpu0 = process_cpu_seconds()
local t0 = ARDOUR.LuaAPI.monotonic_time()
if not export:run_export() then
	fail("export failed")
end
local wall = (ARDOUR.LuaAPI.monotonic_time() - t0) / 1e6
local cpu = process_cpu_seconds() - cpu0

local avg, cycles = -1, -1
if proc ~= nil then
	local ok, refs = proc:to_insert():get_stats(0, 0, 0, 0)
	if not ok then
		fail("the plug-in insert has no timing statistics")
	end
	-- refs: min, max (microseconds), average, deviation (microseconds per cycle)
	avg = refs[3]
end
print(string.format("bench-run: result avg_us=%.3f cpu_s=%.3f wall_s=%.3f samples=%d block=%d",
	avg, cpu, wall, range_end, block))
print("bench-run: done")
io.stdout:flush()
os.exit(0, false)
