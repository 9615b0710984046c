local common = dofile((arg[0]:match("(.*/)") or "./") .. "common.lua")

common.main("strings", 200000, function(n)
  local line, lines = "", {}
  for i = 0, n - 1 do
    line = line .. string.format("%d:%d,", i, i * 3)
    if #line >= 1024 then
      lines[#lines + 1] = line
      line = ""
    end
  end
  lines[#lines + 1] = line
  return #table.concat(lines)
end)
