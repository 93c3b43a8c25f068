-- wrk script: top-ten queries, one board after another, checking that
-- every reply is a board (it starts with the header line).
local threads = {}

function setup(thread)
   table.insert(threads, thread)
end

local modes = { "Story", "Story-Easy", "Eternal" }
local counter = 0
failed = 0

function request()
   counter = counter + 1
   return wrk.format("GET", "/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=" ..
      modes[counter % 3 + 1] .. "&option=0&limit=10")
end

function response(status, headers, body)
   if status ~= 200 or string.sub(body, 1, 13) ~= "leaderboard\r\n" then
      failed = failed + 1
   end
end

function done(summary, latency, requests)
   local total = 0
   for _, thread in ipairs(threads) do
      total = total + thread:get("failed")
   end
   io.write(string.format("failed queries: %d\n", total))
end
