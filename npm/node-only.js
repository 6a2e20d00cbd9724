// What a bundler for the browser takes for Node's fs and path, which the module names only on
// its paths for Node: nothing.
export default {};
