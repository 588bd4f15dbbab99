// The symbol check's control: a lower layer that calls a function only the layer above it defines.
int layerProbeUpper();
int layerProbeLower() { return layerProbeUpper() + 1; }
