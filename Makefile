# The two commands of the talker, `make run` and `make test`, and `make install`.
BUILD ?= build
RUNDIR ?= run
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
# "sudo make run" installs the packages as root, but the talker needs no rights:
# in a checkout of the user who called sudo, it is built and run as him, and
# its files belong to him.
AS_CALLER := $(shell [ "$$(id -u)" -eq 0 ] && [ -n "$$SUDO_USER" ] && \
	[ "$$(stat -c %U .)" = "$$SUDO_USER" ] && echo runuser -u "$$SUDO_USER" --)

# Debian packages: what building and running the talker needs, and what only
# the tests need on top (GoogleTest, benchmarks, the SMTP relay, the browser,
# real telnet and MUD clients).
RUN_PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev libcrypt-dev zlib1g-dev \
	libutf8proc-dev libwslay-dev libssl-dev liburing-dev
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev python3 python3-aiosmtpd chromium \
	telnet tmux tintin++ python3-websockets \
	xvfb xauth openssl gnutls-bin

# The sanitizer builds (make test-asan, make fuzz) need clang and its runtimes.
SANITIZER_PACKAGES := clang libclang-rt-14-dev libfuzzer-14-dev
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := telnet telnetreader web smtp netlink settings userfile rooms ranks font patch linkfile spool plugins hashchannel webchat tls
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: run test build program install deps deps-test clean bench soak sanitizer-deps test-asan fuzz

# Installs whichever of the packages given in PKGS are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(RUN_PACKAGES))

deps-test: deps
	$(call install_missing,$(TEST_PACKAGES))

configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

# The program alone.
program: deps
	$(AS_CALLER) $(configure)
	$(AS_CALLER) cmake --build $(BUILD) -j $(JOBS) --target fenmarrow

# Everything: the program, the tests and the benchmarks.
build: deps-test
	$(AS_CALLER) $(configure)
	$(AS_CALLER) cmake --build $(BUILD) -j $(JOBS)

run: program
	$(AS_CALLER) mkdir -p $(RUNDIR)
	[ -f $(RUNDIR)/fenmarrow.s ] || $(AS_CALLER) cp master.ap $(RUNDIR)/master.ap
	cd $(RUNDIR) && exec $(AS_CALLER) ../$(BUILD)/fenmarrow $(ARGS)

test: build
	cd $(BUILD) && $(AS_CALLER) ctest --output-on-failure -j $(JOBS)

# The talker against ngircd and InspIRCd on loopback, three repeats (see
# bench/README.md); both servers come from Debian. BENCH_PORTS is the range
# the servers' ports are taken from.
BENCH_PORTS ?= 20000-29999
bench: build
	$(call install_missing,ngircd inspircd)
	python3 bench/loadbench.py --build $(BUILD) --talker-only n10000 --repeats 3 \
	  --only talker,ngircd,inspircd,websocket --rows n100,n1000,n1000z,tls1000,handshakes,n10000,burst \
	  --ports $(BENCH_PORTS) --readme

# The talker under SOAK_USERS chatting users and a tenth as many coming and
# going, for SOAK_MINUTES; fails when memory or descriptors keep growing (see
# bench/README.md). Not part of make test: it takes half an hour.
SOAK_MINUTES ?= 30
SOAK_USERS ?= 2000
soak: program
	cmake --build $(BUILD) -j $(JOBS) --target loadgen
	python3 bench/soak.py --build $(BUILD) --minutes $(SOAK_MINUTES) --users $(SOAK_USERS)

install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

sanitizer-deps: deps-test
	$(call install_missing,$(SANITIZER_PACKAGES))

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: sanitizer-deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE)" >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS, from its seeds in fuzz/<target>/seeds; the
# corpus grows in $(FUZZ_BUILD)/corpus, a crash is kept as $(FUZZ_BUILD)/crash-<target>-*.
fuzz: sanitizer-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFENMARROW_FUZZ=ON -DCMAKE_CXX_FLAGS="$(SANITIZE) -fsanitize=fuzzer-no-link" >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crash-$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/$$t/seeds || exit 1; \
	done
