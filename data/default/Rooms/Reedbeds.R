Reeds taller than a man close in on every side and the duckboards creak
underfoot. Somewhere a ~FYbittern~RS booms. It is easy to feel alone here,
which is why people come to talk quietly. The only way out is north, back to
the open water of the ~FTMere~RS.
