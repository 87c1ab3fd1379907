# The two commands of the README: `make run` and `make test`.
# Both install missing Debian packages first, then configure and build.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Debian 12 packages the build, the tests and the benchmarks need (the last
# line checks the packaged desktop entry, AppStream file and man pages).
PACKAGES := g++ make cmake pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev \
            qt6-base-dev libxkbcommon-dev fonts-dejavu-core \
            xvfb xdotool x11-utils imagemagick \
            libssl-dev openssl python3-websockets libboost-dev libsqlite3-dev \
            libpq-dev postgresql redis-server libhiredis-dev \
            appstream desktop-file-utils man-db

.PHONY: all deps configure build test bench run server loadtest fuzz cards-sheet package clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b" --benchmark_min_time=0.2; \
	done

# Only the game and the libraries it links: the tests and benchmarks wait
# for `make test` and `make bench`.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target vaskel
	$(BUILD)/render/vaskel

# The game server on 127.0.0.1:8765, the program's default server: run it in
# one terminal and `make run` in another. SERVER_ARGS passes options.
server: configure
	cmake --build $(BUILD) -j $(JOBS) --target vaskel-server
	$(BUILD)/server/vaskel-server $(SERVER_ARGS)

# Many players at once against a vaskel-server started on a free loopback
# port: prints connections held, moves per second, echo latency and the
# server's memory and CPU. A measurement, so not part of `make test`.
# LOADTEST_ARGS passes options, e.g. LOADTEST_ARGS="--connections 4000", or
# LOADTEST_ARGS="--connections 16 --think-ms 20 --attack half-open" to play
# once without and once under an attack (`vaskel-load --help` lists them),
# or LOADTEST_ARGS="--floor $(BUILD)/tools/vaskel-floor" to play first against
# the minimal echo server and compare the two programs' CPU per move.
loadtest: configure
	cmake --build $(BUILD) -j $(JOBS) --target vaskel-server vaskel-load
	$(BUILD)/tools/vaskel-load --server $(BUILD)/server/vaskel-server $(LOADTEST_ARGS)

# Contact sheets of the whole deck (40, 60, 120 and 170 pixels wide), sample
# faces at full size and the icon sizes, drawn afresh into the build folder.
cards-sheet: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/tools/make_cards $(BUILD)/cards-sheet --preview $(BUILD)/cards-sheet
	@echo "Contact sheets in $(BUILD)/cards-sheet/"

# Coverage-guided fuzzing (libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer) of every reader of outside input, one target
# after the other, each for FUZZ_SECONDS (60 by default): the key-value files
# and the saved game, the game server's requests, the client's reading of the
# server's lines, the WebSocket response and frames, the server address.
# Each grows a corpus in $(BUILD)-fuzz/corpus-NAME from its seeds in
# tests/fuzz/NAME_corpus, which it only reads; a finding stops the run, its
# input kept in the build folder. NAME:LONGEST_INPUT (the WebSocket reader
# needs room for a response header past its limit; the key-value reader gets
# files up to the 1 MiB it accepts, where a slow reader shows as a timeout).
#
# Seeds are folded back by hand. To see which grown inputs reach code no seed
# does: cp -r tests/fuzz/NAME_corpus /tmp/more, then
#   $(BUILD)-fuzz/tests/fuzz_NAME -merge=1 -use_counters=0 /tmp/more $(BUILD)-fuzz/corpus-NAME
# adds just those to /tmp/more (-use_counters=0: new edges, not new loop
# counts). Read them, and copy the few worth keeping (and a finding, once
# fixed) into tests/fuzz/NAME_corpus under a name that says what each
# exercises; in server and client seeds write the game's version as $VERSION
# and the hello's protocol number as $HELLO.
FUZZ_TARGETS := gametext:1048576 server:4096 dravclient:4096 wslink:20000 address:512
FUZZ_PACKAGES := clang libclang-rt-dev

fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVASKEL_FUZZ=ON \
	  -DVASKEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(foreach t,$(FUZZ_TARGETS),fuzz_$(firstword $(subst :, ,$(t))))
	@set -e; for pair in $(FUZZ_TARGETS); do \
	  name=$${pair%%:*}; maxlen=$${pair#*:}; \
	  mkdir -p $(BUILD)-fuzz/corpus-$$name; \
	  echo "== fuzz_$$name"; \
	  $(BUILD)-fuzz/tests/fuzz_$$name -max_total_time=$${FUZZ_SECONDS:-60} -max_len=$$maxlen \
	    -rss_limit_mb=2048 -artifact_prefix=$(BUILD)-fuzz/fuzz_$$name- \
	    $(BUILD)-fuzz/corpus-$$name tests/fuzz/$${name}_corpus; \
	done

# The Debian packages: vaskel (the game and vaskel-sim) and vaskel-server,
# from a hardened Release build in $(BUILD)-pkg, their shared-library
# dependencies worked out by dpkg-shlibdeps, the game in /usr/games where
# Debian keeps games. The .deb files land in $(BUILD)-pkg/packages/.
PACKAGE_BUILD := $(BUILD)-pkg
PACKAGE_TOOLS := dpkg-dev file gzip

package: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGE_TOOLS)"
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVASKEL_INSTALL_GAMESDIR=games -DVASKEL_HARDENING=ON -DVASKEL_BUILD_TESTS=OFF -DVASKEL_BUILD_BENCH=OFF >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/packages/*.deb
	cd $(PACKAGE_BUILD) && cpack
	@echo "Packages in $(PACKAGE_BUILD)/packages/:"; ls -1 $(PACKAGE_BUILD)/packages/*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-pkg
