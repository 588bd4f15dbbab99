// The symbol check's control: the upper layer, which the lower one calls.
int layerProbeLower();
int layerProbeUpper() { return 1; }
int layerProbeBoth() { return layerProbeLower(); }
