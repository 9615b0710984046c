// The benchmark world needs no simulated efuns; the file only has to load.
