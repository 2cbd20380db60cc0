# Front door: `make run` builds and starts vantle-agent, `make test` builds and runs every test.
# `make run` builds only the agent and ptw, and installs only what they need.
BUILD ?= build
JOBS ?= $(shell nproc)

SANITIZE_BUILD ?= build-sanitize

.PHONY: all deps deps-run configure build build-run run run-headless install uninstall test \
  build-sanitize test-sanitize bench clean

all: build

deps:
	bash scripts/install-deps.sh

deps-run:
	bash scripts/install-deps.sh --run

# The whole tree is built in unity batches (each target's sources as one file):
# the same Qt, QCoro and GoogleTest templates are then made once per target
# instead of once per file, which halves a full build. A developer who
# rebuilds one file at a time configures with UNITY=OFF, or runs cmake itself.
UNITY ?= ON
# DEBUG_INFO=OFF leaves debug information out of the normal tree (same
# optimisation otherwise): CI reads none of it, and writing it is a good part
# of the build.
DEBUG_INFO ?= ON
ifeq ($(DEBUG_INFO),OFF)
  BUILD_TYPE_FLAGS = -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
endif

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_UNITY_BUILD=$(UNITY) $(BUILD_TYPE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-run: configure
	cmake --build $(BUILD) -j $(JOBS) --target vantle-agent ptw

run: deps-run build-run
	$(BUILD)/bin/vantle-agent $(ARGS)

run-headless: deps-run build-run
	$(BUILD)/bin/vantle-agent --headless $(ARGS)

# Installs vantle-agent, ptw, the desktop entry with its icon and the systemd
# user unit. The prefix is chosen when installing: /usr/local for root (sudo
# make install), else the user's ~/.local; PREFIX=... chooses another.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

# The packages are installed (with apt) only while there is no configured
# build yet ($(BUILD)/build.ninja): a build that configured has them. The
# files are copied, the programs stripped, as package managers do: each made
# beside its place and renamed over the old one, so that a running agent or
# ptw is never written into (scripts/install.sh). A prefix folder that did not
# exist is marked as the install's, so that uninstall takes it away again once
# it is empty.
PREFIX_MARK = .made-by-vantle-agent-install
install: $(if $(wildcard $(BUILD)/build.ninja),,deps-run) build-run
	@if [ ! -e "$(PREFIX)" ]; then mkdir -p "$(PREFIX)" && : > "$(PREFIX)/$(PREFIX_MARK)"; fi
	@sh scripts/install.sh $(BUILD) "$(PREFIX)"

# Stop and disable the service first (see README). The folders the install
# made go too when nothing else is in them, and so does the prefix when the
# install made it.
INSTALLED_FOLDERS = bin share/applications share/icons/hicolor/128x128/apps share/systemd/user
uninstall:
	rm -f "$(PREFIX)/bin/vantle-agent" "$(PREFIX)/bin/ptw" \
	  "$(PREFIX)/share/applications/app.vantle.agent.desktop" \
	  "$(PREFIX)/share/icons/hicolor/128x128/apps/app.vantle.agent.png" \
	  "$(PREFIX)/share/systemd/user/vantle-agent.service"
	@cd "$(PREFIX)" 2>/dev/null && for folder in $(INSTALLED_FOLDERS); do \
	  if [ -d "$$folder" ]; then rmdir -p --ignore-fail-on-non-empty "$$folder"; fi; \
	done || true
	@if [ -f "$(PREFIX)/$(PREFIX_MARK)" ] && \
	    [ "$$(ls -A "$(PREFIX)")" = "$(PREFIX_MARK)" ]; then \
	  rm -f "$(PREFIX)/$(PREFIX_MARK)" && rmdir "$(PREFIX)" && echo "removed $(PREFIX)"; \
	fi

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The suite once more under ASan (leaks included) and UBSan. -O1 keeps the
# build and the run affordable on small machines; the test list is read at
# build time, so the sanitizer settings hold for the build too. Most of the
# instrumented build's time goes into code generation for the same Qt, QCoro
# and GoogleTest templates in every file: a unity build makes that once per
# batch and halves the build. Each test binary runs whole, as one CTest test.
# A binary that fails is run once more: the run is three to five times
# slower, which some waits on real programs feel; a sanitizer report in both
# runs still fails it, and the first is in the log.
$(SANITIZE_BUILD)/build.ninja:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVANTLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_UNITY_BUILD=ON

test-sanitize: export ASAN_OPTIONS = detect_leaks=1:strict_string_checks=1:check_initialization_order=1
test-sanitize: export LSAN_OPTIONS = suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
test-sanitize: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
build-sanitize: $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# Every binary that needed its second run is named in the log, passed or not,
# so that a test that fails now and then is seen.
test-sanitize: deps build-sanitize
	cd $(SANITIZE_BUILD) && { ctest --output-on-failure -j $(JOBS) --timeout 600 || { \
	  sed 's/^[0-9]*:/failed once, run again: /' Testing/Temporary/LastTestsFailed.log; \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 --rerun-failed; }; }

# Every benchmark program, and only those: Qt's bench_*_autogen folders match
# the name too. All run; the target fails at the end when one of them failed.
bench: build
	@failed=; for b in $$(find $(BUILD)/bench -mindepth 2 -maxdepth 2 -type f -perm -u+x \
	    -name 'bench_*' | sort); do echo "== $$b"; "$$b" || failed="$$failed $$b"; done; \
	  if [ -n "$$failed" ]; then echo "failed:$$failed" >&2; exit 1; fi

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
