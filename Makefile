# The two commands of the talker: `make run` and `make test`.
BUILD ?= build
RUNDIR ?= run
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Debian packages the build and the tests need.
PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev libcrypt-dev \
	libgtest-dev libgmock-dev libbenchmark-dev python3 python3-aiosmtpd chromium \
	xvfb xauth

.PHONY: run test build deps clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p $(RUNDIR)
	[ -f $(RUNDIR)/fenmarrow.s ] || cp master.ap $(RUNDIR)/master.ap
	cd $(RUNDIR) && exec ../$(BUILD)/fenmarrow $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
