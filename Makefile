# Front door for the usual jobs; CMake does the real work in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIG ?= VELMORA.CFG
PREFIX ?= /usr/local
DESTDIR ?=
# More cmake options for the build tree, e.g. -DCMAKE_COMPILE_WARNING_AS_ERROR=ON.
CMAKE_FLAGS ?=

.PHONY: all build run test install package clean bench

all: build

# The programs alone, without GoogleTest or any test tool: a new tree is
# configured without the tests. A tree that make test has configured keeps
# its tests, and only the programs are built here, so neither target undoes
# the other's work.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) $$([ -f $(BUILD)/CMakeCache.txt ] || echo -DVELMORA_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target programs

run: build
	./$(BUILD)/bin/velmcfg $(CONFIG)

# The programs and every test, in the same tree.
test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) -DVELMORA_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The programs and their manual pages under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# A Debian package (build/velmora-sysop-utils_*.deb) that installs under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

# Performance runs under an 80x25 pty, ours beside dialog, whiptail and floor
# programs (docs/DEVELOPING.md, Performance). Installs what it needs when run as root.
# Every bench/*_bench.py or bench/*_bench.sh runs after bench/bench.py, each
# as SCRIPT --build DIR [--json FILE], naming every target it misses and
# failing then, or when it cannot prove a figure; all of them run, and the
# bench fails when any did. BENCH_JSON=DIR writes each table to DIR/<script>.json.
BENCH_BUILD ?= build-bench
BENCH_JSON ?=
BENCH_TOOLS := dialog whiptail valgrind python3 cc
BENCH_SCRIPTS := bench/bench.py $(sort $(wildcard bench/*_bench.py bench/*_bench.sh))

bench:
	@missing=""; for t in $(BENCH_TOOLS); do command -v $$t >/dev/null 2>&1 || missing="$$missing $$t"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "bench: installing$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
	      dialog whiptail valgrind python3 gcc >/dev/null || exit 1; \
	  else echo "bench: missing$$missing (install them, or run make bench as root)"; exit 1; fi; \
	fi
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target velmcfg velmlist
	@failed=""; for script in $(BENCH_SCRIPTS); do \
	  name=$$(basename "$$script"); name=$${name%.*}; \
	  json=""; [ -z "$(BENCH_JSON)" ] || { mkdir -p "$(BENCH_JSON)" && json="--json $(BENCH_JSON)/$$name.json"; }; \
	  echo "== $$script"; \
	  case $$script in \
	    *.py) python3 "$$script" --build $(BENCH_BUILD) $$json ;; \
	    *) bash "$$script" --build $(BENCH_BUILD) $$json ;; \
	  esac || failed="$$failed $$script"; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: missed a target or could not prove a figure:$$failed (each names its own)"; exit 1; fi

clean:
	rm -rf $(BUILD)
