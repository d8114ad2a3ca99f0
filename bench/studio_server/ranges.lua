-- Every request reads one 1 MiB range at a random MiB boundary of the video, as a seeking
-- video element does.
local videoBytes = tonumber(os.getenv("VIDEO_BYTES"))
local chunk = 1048576
local chunks = math.floor(videoBytes / chunk)

-- Each wrk thread draws its own sequence of ranges.
local threads = 0
setup = function(thread)
  threads = threads + 1
  thread:set("seed", threads)
end

init = function(args)
  math.randomseed(seed)
end

request = function()
  local start = math.random(0, chunks - 1) * chunk
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. start .. "-" .. (start + chunk - 1) })
end
