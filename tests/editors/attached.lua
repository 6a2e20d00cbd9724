-- After a configuration of the user's own has started orvane for the buffer: waits for its
-- diagnostics and writes them to $REPORT, as neovim.lua words them.
local lines = {}
vim.wait(60000, function() return #vim.diagnostic.get(0) > 0 end, 20)
for _, d in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format('diagnostic %d:%d-%d:%d severity %d %s', d.lnum, d.col, d.end_lnum,
                                    d.end_col, d.severity, d.message))
end
vim.fn.writefile(lines, os.getenv('REPORT'))
vim.cmd('qall!')
