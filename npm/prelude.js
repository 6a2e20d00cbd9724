// The npm package's module begins here, before the WebAssembly glue: the glue names __dirname
// when it runs in Node, which an ES module lacks. The package reads no file (the WebAssembly is
// inside this one), so no directory is ever used.
const __dirname = '/';
