-- wrk script: one insert per request, each with a name and score of its
-- own (so that no request is an identical retry), spread over the three
-- default boards. Counts replies other than "ack" and prints them at the
-- end, so the benchmark can fail when the service refuses inserts.
local threads = {}

function setup(thread)
   thread:set("id", #threads + 1)
   table.insert(threads, thread)
end

local modes = { "Story", "Story-Easy", "Eternal" }
local counter = 0
refused = 0

function request()
   counter = counter + 1
   local path = "/kanet2/leaderboards/insert.php?game=nargol&version=1.1&mode=" ..
      modes[counter % 3 + 1] .. "&option=0&name=bench%20" .. id .. "-" .. counter ..
      "&score=" .. ((counter * 7919 + id * 104729) % 4294967296) .. "&extra=wrk"
   return wrk.format("GET", path)
end

function response(status, headers, body)
   if status ~= 200 or body ~= "ack" then
      refused = refused + 1
   end
end

function done(summary, latency, requests)
   local total = 0
   for _, thread in ipairs(threads) do
      total = total + thread:get("refused")
   end
   io.write(string.format("refused inserts: %d\n", total))
end
