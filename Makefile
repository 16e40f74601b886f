# The two commands of the talker, `make run` and `make test`, and `make install`.
BUILD ?= build
RUNDIR ?= run
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Debian packages: what building and running the talker needs, and what only
# the tests need on top (GoogleTest, benchmarks, the SMTP relay, the browser).
RUN_PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev libcrypt-dev
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev python3 python3-aiosmtpd chromium \
	xvfb xauth

.PHONY: run test build program install deps deps-test clean bench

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
	$(configure)
	cmake --build $(BUILD) -j $(JOBS) --target fenmarrow

# Everything: the program, the tests and the benchmarks.
build: deps-test
	$(configure)
	cmake --build $(BUILD) -j $(JOBS)

run: program
	mkdir -p $(RUNDIR)
	[ -f $(RUNDIR)/fenmarrow.s ] || cp master.ap $(RUNDIR)/master.ap
	cd $(RUNDIR) && exec ../$(BUILD)/fenmarrow $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The talker against ngircd on loopback (see bench/README.md); ngircd comes
# from Debian.
bench: build
	@dpkg-query -W -f='$${Status}' ngircd 2>/dev/null | grep -q "install ok installed" || \
	  (DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq ngircd)
	python3 bench/loadbench.py --build $(BUILD) --readme

install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
