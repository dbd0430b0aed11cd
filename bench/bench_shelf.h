// `bench_gui --shelf`: the shelf of a large library in the real window (see bench_shelf.cpp).
#pragma once

namespace lumetra::bench {

// argv[1] is "--shelf"; the exit status.
int bench_shelf(int argc, char** argv);

}  // namespace lumetra::bench
