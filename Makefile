# Rekvora Pro — build, test and run.
#   make run    install the packages, build, build the demo image, open the program on it
#   make test   install the packages, build, run every test (also the sanitizer build)
#   make demo   full recovery of the demo image through rekvora-cli, headless
#   make bench  benchmarks (figures as ratios to `cat IMAGE > /dev/null`)
#   make install  build and install under PREFIX (default /usr/local); DESTDIR stages it
#   make screenshots  pictures of the real window under Xvfb (build/screenshots)
#   make fuzz   build the fuzz targets (clang, build-fuzz) and run each FUZZ_SECONDS (default 60)

BUILD      ?= build
PREFIX     ?= /usr/local
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Seconds each fuzz target runs inside `make test`: a short run that shows a regression at once.
CI_FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Every Debian package the build, the program and the tests need.
PACKAGES := build-essential cmake ninja-build ccache pkg-config git python3 \
	qt6-base-dev qt6-svg-dev libqt6svg6 qt6-image-formats-plugins libgl-dev libboost-regex-dev libmount-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	fonts-liberation2 fonts-noto-cjk xvfb xauth desktop-file-utils appstream \
	ntfs-3g dosfstools mtools exfatprogs exfat-fuse fuse3 fdisk gdisk util-linux \
	sleuthkit testdisk time attr openssl zlib1g-dev \
	clang libclang-rt-dev libfuse3-dev gddrescue lvm2 e2fsprogs

# The benchmarks' own packages: foremost, a peer of the carving comparison, extundelete and
# ext4magic, peers of the ext comparison (bench/ext_deleted_vs_peers.sh), and the tools that
# make the second carving sample set (bench/make_carving_samples.sh).
BENCH_PACKAGES := foremost p7zip-full zip lame ffmpeg imagemagick gcab extundelete ext4magic \
	libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_MAXSIZE ?= 5G
# Objects compiled in another checkout of the same sources are reused.
export CCACHE_NOHASHDIR := 1

.PHONY: deps bench-deps build build-asan build-fuzz fuzz test test-asan run demo bench install screenshots clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "installing: $$missing"; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

bench-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREKVORA_SANITIZE=ON \
		-DREKVORA_ENGINE_ONLY=ON -DREKVORA_BUILD_BENCH=OFF

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets: libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang).
$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DREKVORA_FUZZ=ON \
		-DREKVORA_ENGINE_ONLY=ON -DREKVORA_BUILD_TESTS=OFF -DREKVORA_BUILD_BENCH=OFF

build-fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD)

# A fixture that cannot be built fails the tests that need it instead of skipping them.
test: export REKVORA_REQUIRE_FIXTURES := 1
test: build build-asan build-fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -L engine -j $(JOBS)
	FUZZ_SECONDS=$(CI_FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD)

run: build
	bash tests/fixtures/make_demo_image.sh $(BUILD)/demo
	REKVORA_DISKS=$(CURDIR)/$(BUILD)/demo/demo.img $(BUILD)/src/ui/rekvora

demo: build
	bash tests/fixtures/make_demo_image.sh $(BUILD)/demo
	bash bench/demo.sh $(BUILD)

# Pictures of the real main window under Xvfb over the fixture images: each mode's home page,
# the loading dialog, both progress dialogs, the browser in list and thumbnail view, the disk
# image dialog and its progress dialog.
screenshots: build
	mkdir -p $(BUILD)/screenshots
	REKVORA_SCREENSHOT_DIR=$(CURDIR)/$(BUILD)/screenshots REKVORA_SHOW_LOADING=1 QT_QPA_PLATFORM=xcb \
		xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/tests/ui/tst_mainwindow
	REKVORA_SCREENSHOT_DIR=$(CURDIR)/$(BUILD)/screenshots QT_QPA_PLATFORM=xcb \
		xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/tests/ui/tst_imaging
	@ls $(BUILD)/screenshots

bench: build bench-deps
	bash bench/run.sh $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
