-- wrk script: one run upload per request, each with a name of its own,
-- all on the Story board, with the recording read from the file named by
-- the environment variable RECORDING. Counts replies other than 201 and
-- prints them at the end, so the benchmark can fail when the service
-- refuses uploads.
local threads = {}

function setup(thread)
   thread:set("id", #threads + 1)
   table.insert(threads, thread)
end

local file = assert(io.open(os.getenv("RECORDING"), "rb"))
local recording = file:read("*a")
file:close()
local points = tonumber(os.getenv("POINTS") or "1200")
local counter = 0
refused = 0

function request()
   counter = counter + 1
   local path = "/api/runs?game=nargol&version=1.1&mode=Story&option=0&name=bench%20" .. id .. "-" .. counter ..
      "&score=" .. points
   return wrk.format("POST", path, { ["Content-Type"] = "application/octet-stream" }, recording)
end

function response(status, headers, body)
   if status ~= 201 then
      refused = refused + 1
   end
end

function done(summary, latency, requests)
   local total = 0
   for _, thread in ipairs(threads) do
      total = total + thread:get("refused")
   end
   io.write(string.format("refused uploads: %d\n", total))
end
