# Front door for the usual jobs; CMake does the real work in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIG ?= VELMORA.CFG
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build run test install package clean bench

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/velmcfg $(CONFIG)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The programs and their manual pages under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# A Debian package (build/velmora-sysop-utils_*.deb) that installs under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

# Side-by-side performance run under an 80x25 pty against dialog and whiptail
# (about four minutes). Installs what it needs when run as root.
BENCH_BUILD ?= build-bench
BENCH_TOOLS := dialog whiptail valgrind python3 cc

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
	python3 bench/bench.py --build $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)
