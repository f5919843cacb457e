// The name table of the settings-document element ids (DOR_EZOZEZ_XML_ENUM)
// and the catalog messages exported for the generator engine stand-in (see
// pgmio_xml_enum_export.h). The table is installed into progshared's element
// model by a static initializer when vellum is loaded.
#include <array>
#include <string_view>

#include "basekit/basekit.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_msg.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared_xml.h"

namespace {

// clang-format off
constexpr std::array<const char*, DOR_EZOZEZ_XML_ENUM_COUNT> k_xml_enum_names = {
    "_INVALID__",  // 0
    "SECTOR",  // 1
    "ALIAS_KEY_TWEAK",  // 2
    "ALIAS_L1",  // 3
    "ALLOW_DEVICE_STATE",  // 4
    "BITSTREAM_ID",  // 5
    "BITSTREAM_ID_SECTION",  // 6
    "BITSWAP",  // 7
    "CCERT_OPTIONS_AUTH_OBJ",  // 8
    "CCERT_OPTIONS_CANCEL_KEY",  // 9
    "CCERT_OPTIONS_CCERT_TYPE",  // 10
    "CCERT_OPTIONS_COUNTER_VALUE",  // 11
    "CCERT_OPTIONS_ENTROPY",  // 12
    "CCERT_OPTIONS_HEK_FILE",  // 13
    "CCERT_OPTIONS_ID",  // 14
    "CCERT_OPTIONS_IV",  // 15
    "CCERT_OPTIONS_MEASUREMENT_IDX",  // 16
    "CCERT_OPTIONS_NON_VOLATILE",  // 17
    "CCERT_OPTIONS_OWNER_HKY_FILE",  // 18
    "CCERT_OPTIONS_PASSWORD",  // 19
    "CCERT_OPTIONS_PR_SLOT",  // 20
    "CCERT_OPTIONS_SDOS_TEST_MODE",  // 21
    "CCERT_OPTIONS_SIGNING_HKY_FILE",  // 22
    "CCERT_OPTIONS_SIGNING_PEM_FILE",  // 23
    "CHIP_SELECT",  // 24
    "CONFIG_FROM_CFM0_ONLY",  // 25
    "CUSTOM_DB_DIR",  // 26
    "CVP",  // 27
    "DEVICE",  // 28
    "DIRECTORY",  // 29
    "DISABLE_TEST",  // 30
    "ENABLE_ENCRYPTED_POF_ONLY",  // 31
    "ENABLE_JTAG_SECURITY",  // 32
    "ENABLE_SPI_MODE",  // 33
    "ENABLE_TEST",  // 34
    "ENABLE_USER_IOS_WEAK_PULLUP",  // 35
    "ENABLE_VERIFY_PROTECT",  // 36
    "EXTRA_SPACE",  // 37
    "E_ADDR",  // 38
    "FALLBACK_ADDRESS",  // 39
    "FILE_OPTIONS_BITSWAP",  // 40
    "FILE_OPTIONS_DIRECTION",  // 41
    "FILE_OPTIONS_FILE_SYSTEM_SIZE",  // 42
    "FILE_OPTIONS_FILE_SYSTEM_S_ADDR",  // 43
    "FILE_OPTIONS_FREQUENCY",  // 44
    "FILE_OPTIONS_OPERATION",  // 45
    "FILE_OPTIONS_PUF_S_ADDR",  // 46
    "FILE_OPTIONS_S_ADDR",  // 47
    "FILE_OPTIONS_USE_RELATIVE",  // 48
    "FILE_OPTIONS_VOLTAGE",  // 49
    "FIXED_E_ADDR",  // 50
    "FIXED_S_ADDR",  // 51
    "FLASH_DEVICE_ID",  // 52
    "FLASH_LOADER",  // 53
    "FORCE_SSMCLK_TO_USE_ISMCLK",  // 54
    "HPS",  // 55
    "ID",  // 56
    "ISP_SOURCE",  // 57
    "MODE",  // 58
    "NAME",  // 59
    "PAGE",  // 60
    "PARTITION_ID",  // 61
    "PATH",  // 62
    "PATH_APP_IMAGE",  // 63
    "PATH_APP_IMAGE_HPS_PATH",  // 64
    "PATH_APP_IMAGE_ONLY",  // 65
    "PATH_CCERT_FILE",  // 66
    "PATH_COMPRESSION",  // 67
    "PATH_DECOMPRESSION_DURING_PR",  // 68
    "PATH_DECRYPTION_DURING_PR",  // 69
    "PATH_EKP_FILE",  // 70
    "PATH_ENCRYPTION",  // 71
    "PATH_ENHANCED_COMPRESSION",  // 72
    "PATH_FINALIZE_ENCRYPTION",  // 73
    "PATH_FINALIZE_ENCRYPTION_LATER",  // 74
    "PATH_FIRMWARE_ONLY",  // 75
    "PATH_FW_SOURCE",  // 76
    "PATH_HEK_FILE",  // 77
    "PATH_HKY_FILE",  // 78
    "PATH_HLK_FILE",  // 79
    "PATH_HPS_PATH",  // 80
    "PATH_KEY1",  // 81
    "PATH_KEY2",  // 82
    "PATH_KEY_FILE1",  // 83
    "PATH_KEY_FILE2",  // 84
    "PATH_NON_VOLATILE_KEY",  // 85
    "PATH_PASSWORD",  // 86
    "PATH_RSU_BOOT_INFO",  // 87
    "PATH_RSU_UPGRADE",  // 88
    "PATH_RSU_VERSION",  // 89
    "PATH_SECURITY_OPT_EPOF_ONLY",  // 90
    "PATH_SECURITY_OPT_LOCK_BATTERY_KEY",  // 91
    "PATH_SECURITY_OPT_NO_BATTERY_KEY",  // 92
    "PATH_SECURITY_OPT_NO_CONFIG",  // 93
    "PATH_SECURITY_OPT_NO_HPS_JTAG",  // 94
    "PATH_SECURITY_OPT_NO_JTAG",  // 95
    "PATH_SECURITY_OPT_NO_JTAG_EXT",  // 96
    "PATH_SECURITY_OPT_NO_JTAG_KEY",  // 97
    "PATH_SECURITY_OPT_NO_OTP_KEY",  // 98
    "PATH_SECURITY_OPT_NO_PR",  // 99
    "PATH_SECURITY_OPT_SECURE",  // 100
    "PATH_SEU_RECOVERY",  // 101
    "PATH_SIGNING",  // 102
    "PATH_SIGNING_PEM_FILE",  // 103
    "PATH_SIGN_LATER",  // 104
    "PATH_SMSF_FILE",  // 105
    "POWER_ON_SCHEME",  // 106
    "PROVISION_OPTIONS_CCERT_FILE",  // 107
    "PROVISION_OPTIONS_EFUSE_WRITE_DISABLE",  // 108
    "PROVISION_OPTIONS_ENTROPY",  // 109
    "PROVISION_OPTIONS_FUSE_FILE",  // 110
    "PROVISION_OPTIONS_FW_SOURCE",  // 111
    "PROVISION_OPTIONS_HKY_FILE",  // 112
    "PROVISION_OPTIONS_NON_VOLATILE_KEY",  // 113
    "PROVISION_OPTIONS_PASSWORD",  // 114
    "PROVISION_OPTIONS_SDOS_TEST_MODE",  // 115
    "PROVISION_OPTIONS_SERVICE_ROOT_KEY",  // 116
    "QSPI_CS",  // 117
    "RAW_FILE_ID",  // 118
    "RAW_FILE_ID_ADDR_MODE",  // 119
    "RAW_FILE_ID_ADDR_OFFSET",  // 120
    "RESERVED",  // 121
    "RSU_BOOT",  // 122
    "SIZE",  // 123
    "SUBTYPE",  // 124
    "S_ADDR",  // 125
    "TYPE",  // 126
    "UDS_PUF",  // 127
    "UFM_SOURCE",  // 128
    "UFM_SOURCE_FILE",  // 129
    "USE_QSPI_CS",  // 130
    "WATCHDOG_VALUE",  // 131
    "ACTIVE_SERIAL_X4",  // 132
    "AVST_X8",  // 133
    "AVST_X16",  // 134
    "AVST_X32",  // 135
    "PASSIVE_SERIAL",  // 136
    "FPP_X8",  // 137
    "FPP_X16",  // 138
    "FPP_X32",  // 139
    "VOLTAGE_1_8V",  // 140
    "VOLTAGE_2_5V",  // 141
    "VOLTAGE_3_3V",  // 142
    "OPERATION_PROGRAM",  // 143
    "OPERATION_VERIFY",  // 144
    "OPERATION_ERASE",  // 145
    "OPERATION_BLANK_CHECK",  // 146
    "XML_ENUM_147",  // 147
    "XML_ENUM_148",  // 148
    "XML_ENUM_149",  // 149
    "XML_ENUM_150",  // 150
    "SUBTYPE_STANDARD",  // 151
    "SUBTYPE_FACTORY",  // 152
    "SUBTYPE_RSU",  // 153
    "SIGNING_NONE",  // 154
    "SIGNING_ECDSA256",  // 155
    "SIGNING_ECDSA384",  // 156
    "RBF",  // 157
    "RPD_SECONDARY",  // 158
    "JAM",  // 159
    "JBC",  // 160
    "RPD",  // 161
    "JIC",  // 162
    "CERT_BIN",  // 163
    "CERT_LIST",  // 164
    "POF",  // 165
    "EKP",  // 166
    "RBF_LIST",  // 167
    "RBF_CVP",  // 168
    "RPD_CVP",  // 169
    "JIC_CVP",  // 170
    "RBF_PARTIAL",  // 171
    "RAW_CVP",  // 172
    "POF_HPS",  // 173
    "HELPER_IMAGE",  // 174
    "CCERT",  // 175
    "PROVISION_IMAGE",  // 176
    "MAP",  // 177
    "ENGINEERING",  // 178
    "RMA_ENABLE",  // 179
    "RMA_CANCEL_ALL_DEVICES",  // 180
    "OFFCHIP_IID_PUF_WRAPPED_AES_KEY",  // 181
    "OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY",  // 182
    "BBRAM_AES_KEY",  // 183
    "BBRAM_WRAPPED_AES_KEY",  // 184
    "BBRAM_IID_PUF_WRAPPED_AES_KEY",  // 185
    "BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY",  // 186
    "EFUSE_WRAPPED_AES_KEY",  // 187
    "EFUSE_IID_PUF_WRAPPED_AES_KEY",  // 188
    "EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY",  // 189
    "CANCEL_KEY_HASH",  // 190
    "CANCEL_KOVAR_KEY",  // 191
    "CANCEL_OWNER_KEY",  // 192
    "PTS_COUNTER",  // 193
    "SVN_COUNTER_A",  // 194
    "SVN_COUNTER_B",  // 195
    "SVN_COUNTER_C",  // 196
    "SVN_COUNTER_D",  // 197
    "FPGA_DEBUG",  // 198
    "FABRIC_TAP_ENABLE",  // 199
    "HPS_DEBUG",  // 200
    "PR_PUBKEY_PROG_AUTH",  // 201
    "DEVICE_PERMIT_KILL",  // 202
    "OWNER_ROOT_KEY_PROV",  // 203
    "DECOMMISSION",  // 204
    "LOCAL_BETA",  // 205
    "PREVIEW_BETA",  // 206
    "EXT_AUTHENTICATION",  // 207
    "PMF_DEBUG",  // 208
    "CANCEL_OLD_SERVICE_ROOT_KEY",  // 209
    "PROV_SERVICE_ROOT_KEY",  // 210
    "XML_ENUM_211",  // 211
    "XML_ENUM_212",  // 212
    "XML_ENUM_213",  // 213
    "XML_ENUM_214",  // 214
    "XML_ENUM_215",  // 215
    "XML_ENUM_216",  // 216
    "XML_ENUM_217",  // 217
    "XML_ENUM_218",  // 218
    "XML_ENUM_219",  // 219
    "XML_ENUM_220",  // 220
    "XML_ENUM_221",  // 221
    "XML_ENUM_222",  // 222
    "XML_ENUM_223",  // 223
    "XML_ENUM_224",  // 224
    "XML_ENUM_225",  // 225
    "XML_ENUM_226",  // 226
    "XML_ENUM_227",  // 227
    "XML_ENUM_228",  // 228
    "XML_ENUM_229",  // 229
    "XML_ENUM_230",  // 230
    "XML_ENUM_231",  // 231
    "XML_ENUM_232",  // 232
    "XML_ENUM_233",  // 233
    "XML_ENUM_234",  // 234
    "XML_ENUM_235",  // 235
    "XML_ENUM_236",  // 236
    "XML_ENUM_237",  // 237
    "XML_ENUM_238",  // 238
    "XML_ENUM_239",  // 239
    "XML_ENUM_240",  // 240
    "XML_ENUM_241",  // 241
    "XML_ENUM_242",  // 242
    "XML_ENUM_243",  // 243
    "XML_ENUM_244",  // 244
    "XML_ENUM_245",  // 245
    "XML_ENUM_246",  // 246
    "XML_ENUM_247",  // 247
    "XML_ENUM_248",  // 248
    "XML_ENUM_249",  // 249
    "XML_ENUM_250",  // 250
    "XML_ENUM_251",  // 251
    "XML_ENUM_252",  // 252
    "XML_ENUM_253",  // 253
    "XML_ENUM_254",  // 254
    "XML_ENUM_255",  // 255
    "XML_ENUM_256",  // 256
    "XML_ENUM_257",  // 257
    "XML_ENUM_258",  // 258
    "XML_ENUM_259",  // 259
    "XML_ENUM_260",  // 260
    "XML_ENUM_261",  // 261
    "XML_ENUM_262",  // 262
    "XML_ENUM_263",  // 263
    "XML_ENUM_264",  // 264
    "XML_ENUM_265",  // 265
    "XML_ENUM_266",  // 266
    "XML_ENUM_267",  // 267
    "XML_ENUM_268",  // 268
    "XML_ENUM_269",  // 269
    "XML_ENUM_270",  // 270
    "XML_ENUM_271",  // 271
    "XML_ENUM_272",  // 272
    "XML_ENUM_273",  // 273
    "XML_ENUM_274",  // 274
    "XML_ENUM_275",  // 275
    "XML_ENUM_276",  // 276
    "XML_ENUM_277",  // 277
    "XML_ENUM_278",  // 278
    "XML_ENUM_279",  // 279
    "XML_ENUM_280",  // 280
    "XML_ENUM_281",  // 281
    "XML_ENUM_282",  // 282
    "XML_ENUM_283",  // 283
    "XML_ENUM_284",  // 284
    "XML_ENUM_285",  // 285
    "XML_ENUM_286",  // 286
    "XML_ENUM_287",  // 287
    "XML_ENUM_288",  // 288
    "XML_ENUM_289",  // 289
    "XML_ENUM_290",  // 290
    "XML_ENUM_291",  // 291
    "XML_ENUM_292",  // 292
    "XML_ENUM_293",  // 293
    "XML_ENUM_294",  // 294
    "XML_ENUM_295",  // 295
    "XML_ENUM_296",  // 296
    "XML_ENUM_297",  // 297
    "XML_ENUM_298",  // 298
    "XML_ENUM_299",  // 299
    "XML_ENUM_300",  // 300
    "XML_ENUM_301",  // 301
    "XML_ENUM_302",  // 302
    "XML_ENUM_303",  // 303
    "XML_ENUM_304",  // 304
    "XML_ENUM_305",  // 305
    "XML_ENUM_306",  // 306
    "XML_ENUM_307",  // 307
    "XML_ENUM_308",  // 308
    "XML_ENUM_309",  // 309
    "XML_ENUM_310",  // 310
    "XML_ENUM_311",  // 311
    "XML_ENUM_312",  // 312
    "XML_ENUM_313",  // 313
    "XML_ENUM_314",  // 314
    "XML_ENUM_315",  // 315
    "XML_ENUM_316",  // 316
    "XML_ENUM_317",  // 317
    "XML_ENUM_318",  // 318
    "XML_ENUM_319",  // 319
    "XML_ENUM_320",  // 320
    "XML_ENUM_321",  // 321
    "XML_ENUM_322",  // 322
    "XML_ENUM_323",  // 323
    "XML_ENUM_324",  // 324
    "XML_ENUM_325",  // 325
    "XML_ENUM_326",  // 326
    "XML_ENUM_327",  // 327
    "XML_ENUM_328",  // 328
    "XML_ENUM_329",  // 329
    "XML_ENUM_330",  // 330
    "XML_ENUM_331",  // 331
    "XML_ENUM_332",  // 332
    "XML_ENUM_333",  // 333
    "XML_ENUM_334",  // 334
    "SETTINGS",  // 335
    "XML_ENUM_336",  // 336
    "XML_ENUM_337",  // 337
    "XML_ENUM_338",  // 338
    "XML_ENUM_339",  // 339
    "XML_ENUM_340",  // 340
    "XML_ENUM_341",  // 341
    "XML_ENUM_342",  // 342
    "XML_ENUM_343",  // 343
    "XML_ENUM_344",  // 344
    "XML_ENUM_345",  // 345
    "XML_ENUM_346",  // 346
    "XML_ENUM_347",  // 347
    "XML_ENUM_348",  // 348
    "XML_ENUM_349",  // 349
    "XML_ENUM_350",  // 350
    "XML_ENUM_351",  // 351
    "XML_ENUM_352",  // 352
    "XML_ENUM_353",  // 353
    "XML_ENUM_354",  // 354
    "XML_ENUM_355",  // 355
    "XML_ENUM_356",  // 356
    "XML_ENUM_357",  // 357
    "XML_ENUM_358",  // 358
    "XML_ENUM_359",  // 359
    "XML_ENUM_360",  // 360
    "XML_ENUM_361",  // 361
    "XML_ENUM_362",  // 362
    "XML_ENUM_363",  // 363
    "XML_ENUM_364",  // 364
    "XML_ENUM_365",  // 365
    "XML_ENUM_366",  // 366
    "XML_ENUM_367",  // 367
    "XML_ENUM_368",  // 368
    "XML_ENUM_369",  // 369
    "XML_ENUM_370",  // 370
    "XML_ENUM_371",  // 371
    "XML_ENUM_372",  // 372
    "XML_ENUM_373",  // 373
    "XML_ENUM_374",  // 374
    "XML_ENUM_375",  // 375
    "XML_ENUM_376",  // 376
    "XML_ENUM_377",  // 377
    "XML_ENUM_378",  // 378
    "XML_ENUM_379",  // 379
    "XML_ENUM_380",  // 380
    "XML_ENUM_381",  // 381
    "XML_ENUM_382",  // 382
    "XML_ENUM_383",  // 383
    "XML_ENUM_384",  // 384
    "XML_ENUM_385",  // 385
    "XML_ENUM_386",  // 386
    "XML_ENUM_387",  // 387
    "XML_ENUM_388",  // 388
    "XML_ENUM_389",  // 389
    "XML_ENUM_390",  // 390
    "XML_ENUM_391",  // 391
    "XML_ENUM_392",  // 392
    "XML_ENUM_393",  // 393
    "XML_ENUM_394",  // 394
    "XML_ENUM_395",  // 395
    "XML_ENUM_396",  // 396
    "XML_ENUM_397",  // 397
    "XML_ENUM_398",  // 398
    "XML_ENUM_399",  // 399
    "XML_ENUM_400",  // 400
    "XML_ENUM_401",  // 401
    "XML_ENUM_402",  // 402
    "XML_ENUM_403",  // 403
    "XML_ENUM_404",  // 404
    "XML_ENUM_405",  // 405
    "XML_ENUM_406",  // 406
    "XML_ENUM_407",  // 407
    "XML_ENUM_408",  // 408
    "XML_ENUM_409",  // 409
    "XML_ENUM_410",  // 410
    "XML_ENUM_411",  // 411
    "XML_ENUM_412",  // 412
    "XML_ENUM_413",  // 413
    "XML_ENUM_414",  // 414
    "XML_ENUM_415",  // 415
    "XML_ENUM_416",  // 416
    "XML_ENUM_417",  // 417
    "XML_ENUM_418",  // 418
    "XML_ENUM_419",  // 419
    "XML_ENUM_420",  // 420
    "XML_ENUM_421",  // 421
    "XML_ENUM_422",  // 422
    "XML_ENUM_423",  // 423
    "INTERNAL",  // 424
    "XML_ENUM_425",  // 425
    "XML_ENUM_426",  // 426
    "XML_ENUM_427",  // 427
    "XML_ENUM_428",  // 428
    "XML_ENUM_429",  // 429
    "XML_ENUM_430",  // 430
    "XML_ENUM_431",  // 431
    "XML_ENUM_432",  // 432
    "XML_ENUM_433",  // 433
    "XML_ENUM_434",  // 434
    "XML_ENUM_435",  // 435
    "XML_ENUM_436",  // 436
    "XML_ENUM_437",  // 437
    "XML_ENUM_438",  // 438
    "XML_ENUM_439",  // 439
    "XML_ENUM_440",  // 440
    "XML_ENUM_441",  // 441
    "XML_ENUM_442",  // 442
    "XML_ENUM_443",  // 443
    "XML_ENUM_444",  // 444
    "XML_ENUM_445",  // 445
    "XML_ENUM_446",  // 446
    "XML_ENUM_447",  // 447
    "XML_ENUM_448",  // 448
    "XML_ENUM_449",  // 449
    "XML_ENUM_450",  // 450
    "XML_ENUM_451",  // 451
    "XML_ENUM_452",  // 452
    "XML_ENUM_453",  // 453
    "XML_ENUM_454",  // 454
    "XML_ENUM_455",  // 455
    "XML_ENUM_456",  // 456
    "XML_ENUM_457",  // 457
    "XML_ENUM_458",  // 458
    "XML_ENUM_459",  // 459
    "XML_ENUM_460",  // 460
    "XML_ENUM_461",  // 461
    "XML_ENUM_462",  // 462
    "XML_ENUM_463",  // 463
    "XML_ENUM_464",  // 464
    "XML_ENUM_465",  // 465
    "XML_ENUM_466",  // 466
    "XML_ENUM_467",  // 467
    "XML_ENUM_468",  // 468
    "XML_ENUM_469",  // 469
    "XML_ENUM_470",  // 470
    "XML_ENUM_471",  // 471
    "XML_ENUM_472",  // 472
    "XML_ENUM_473",  // 473
    "XML_ENUM_474",  // 474
    "XML_ENUM_475",  // 475
    "XML_ENUM_476",  // 476
    "XML_ENUM_477",  // 477
    "XML_ENUM_478",  // 478
    "XML_ENUM_479",  // 479
    "XML_ENUM_480",  // 480
    "XML_ENUM_481",  // 481
    "XML_ENUM_482",  // 482
    "XML_ENUM_483",  // 483
    "XML_ENUM_484",  // 484
    "XML_ENUM_485",  // 485
    "XML_ENUM_486",  // 486
    "XML_ENUM_487",  // 487
    "XML_ENUM_488",  // 488
    "XML_ENUM_489",  // 489
    "XML_ENUM_490",  // 490
    "XML_ENUM_491",  // 491
    "XML_ENUM_492",  // 492
    "XML_ENUM_493",  // 493
    "XML_ENUM_494",  // 494
    "XML_ENUM_495",  // 495
    "XML_ENUM_496",  // 496
    "XML_ENUM_497",  // 497
    "XML_ENUM_498",  // 498
    "RAW_FILES",  // 499
    "RAW_FILE",  // 500
    "ASSIGNMENTS",  // 501
    "ASSIGNMENT",  // 502
    "MBR",  // 503
    "PARTITION",  // 504
    "CERTS",  // 505
    "CERT",  // 506
    "BITSTREAMS",  // 507
    "BITSTREAM",  // 508
    "FLASH_DEVICES",  // 509
    "FLASH_DEVICE",  // 510
    "SECONDARY_FILE",  // 511
    "XML_ENUM_512",  // 512
    "XML_ENUM_513",  // 513
    "OUTPUT_FILES",  // 514
    "OUTPUT_FILE",  // 515
    "ISC",  // 516
    "SVF",  // 517
    "FIF",  // 518
    "TTF",  // 519
    "HEXOUT",  // 520
    "KVT",  // 521
    "XML_ENUM_522",  // 522
};
// clang-format on

// Every id the header names holds its own name.
struct FIXED_ENTRY {
    // Used by fixed_entries_hold as an unchecked index into k_xml_enum_names. The check runs
    // during constant evaluation, so an id at or past the end of the table stops the build instead
    // of reading outside it.
    uint32_t id;
    // Held as a string_view so that the check compares characters. Comparing two const char*
    // values would compare addresses, and equal literals need not share one.
    std::string_view name;
};
// Ties header constants to table positions. The table is positional and its number comments bind
// nothing, so a row added or lost in the middle would shift the names after it. With one extra row
// before "SETTINGS", that name would move from 335 to 336 and slot 335 would hold "XML_ENUM_334",
// which the SETTINGS entry here catches. When the header gains a constant for a further id, add
// its pair here, or that position stays unchecked.
constexpr FIXED_ENTRY k_fixed_entries[] = {
    {DOR_EZOZEZ_XML_ENUM_INVALID, "_INVALID__"},       {DOR_EZOZEZ_XML_ENUM_SECTOR, "SECTOR"},
    {DOR_EZOZEZ_XML_ENUM_SETTINGS, "SETTINGS"},        {DOR_EZOZEZ_XML_ENUM_INTERNAL, "INTERNAL"},
    {DOR_EZOZEZ_XML_ENUM_RAW_FILES, "RAW_FILES"},      {DOR_EZOZEZ_XML_ENUM_RAW_FILE, "RAW_FILE"},
    {DOR_EZOZEZ_XML_ENUM_ASSIGNMENTS, "ASSIGNMENTS"},  {DOR_EZOZEZ_XML_ENUM_ASSIGNMENT, "ASSIGNMENT"},
    {DOR_EZOZEZ_XML_ENUM_MBR, "MBR"},                  {DOR_EZOZEZ_XML_ENUM_PARTITION, "PARTITION"},
    {DOR_EZOZEZ_XML_ENUM_CERTS, "CERTS"},              {DOR_EZOZEZ_XML_ENUM_CERT, "CERT"},
    {DOR_EZOZEZ_XML_ENUM_BITSTREAMS, "BITSTREAMS"},    {DOR_EZOZEZ_XML_ENUM_BITSTREAM, "BITSTREAM"},
    {DOR_EZOZEZ_XML_ENUM_FLASH_DEVICES, "FLASH_DEVICES"}, {DOR_EZOZEZ_XML_ENUM_FLASH_DEVICE, "FLASH_DEVICE"},
    {DOR_EZOZEZ_XML_ENUM_SECONDARY_FILE, "SECONDARY_FILE"}, {DOR_EZOZEZ_XML_ENUM_OUTPUT_FILES, "OUTPUT_FILES"},
    {DOR_EZOZEZ_XML_ENUM_OUTPUT_FILE, "OUTPUT_FILE"},  {DOR_EZOZEZ_XML_ENUM_KVT, "KVT"},
};

// Checks the table in two passes, and their order matters: building a string_view from a null
// pointer is undefined, so the null pass has to finish before the names are compared.
constexpr bool fixed_entries_hold() {
    // A std::array accepts fewer initializers than its size and fills the rest with nullptr, while
    // too many do not compile. Together with this pass that fixes DOR_EZOZEZ_XML_ENUM_COUNT at
    // exactly 523, for rows 0 to 522. If one row were deleted, slot 522 would be null and the
    // build would stop here.
    for (const char* name : k_xml_enum_names)
        if (name == nullptr) return false;
    // Looks up each listed id and compares the text found there with the expected name. For
    // DOR_EZOZEZ_XML_ENUM_KVT this holds only if the constant is 521, since "KVT" stands in that
    // one row.
    for (const FIXED_ENTRY& entry : k_fixed_entries)
        if (std::string_view(k_xml_enum_names[entry.id]) != entry.name) return false;
    return true;
}
// Costs nothing at run time: a mismatch is a build error. It covers just the ids in
// k_fixed_entries, so a misspelt name in another row, such as "BITSWAP" at 7, would still compile.
// Edits to those rows need checking by hand.
static_assert(fixed_entries_hold());

// The variable exists so that its initializer runs the lambda during dynamic initialization; its
// value is not read, hence maybe_unused. The table itself is constexpr and so is ready before any
// dynamic initializer runs. The order between source files is not fixed by the language, so a
// static initializer elsewhere must not count on the names being installed yet. In a static
// archive this object is normally linked in only when something refers to one of its symbols, and
// without that the installation does not happen.
[[maybe_unused]] const bool g_installed = [] {
    // Hands over a bare pointer and a length, so the two must come from the same array. The table
    // has static storage, as do the literals it points to, so the pointers stay valid for as long
    // as this library is loaded, and nobody may free them.
    DOR_EZOZEZ_XML_UTIL::install_name_table(k_xml_enum_names.data(), k_xml_enum_names.size());
    // Gives the bool something to hold; it says that the call returned, not that the installation
    // was verified.
    return true;
}();

}  // namespace

// Returns a pointer to static text that the caller must not free. It is not null, because
// fixed_entries_hold rules out null rows and an id past the end gives "". For example 522 gives
// "XML_ENUM_522" and 523 gives "". Id 0 is in range and gives "_INVALID__", so an unknown id and
// the invalid id can be told apart. The parameter is unsigned, so a caller's -1 turns into a very
// large id and also gives "".
const char* pgmio_xml_enum_name(uint32_t id) { return id < k_xml_enum_names.size() ? k_xml_enum_names[id] : ""; }

// One past the largest id that has a name, so a loop over the ids runs from 0 to this value minus
// 1. The count is 523 and includes row 0 and the rows whose name is just XML_ENUM_ and their
// number.
size_t pgmio_xml_enum_count() { return k_xml_enum_names.size(); }

// Posts the general file error unless the commit check returns false. Nothing is returned, so the
// caller cannot see which way it went and has to treat its own operation as failed in both cases.
// The check has to come before the post, as a posted message is not taken back here.
void pgmio_post_file_io_error(const std::string& path) {
    // A file the request could not save or open because an input it reads
    // changed under it (a commit refused by the check, or a write straight
    // from the input's pages that fails where the file was cut): the check
    // names the input, the one cause, and the file is not named as well.
    if (!FIO_TEMP_OUTPUT::run_commit_check()) return;
    // Reached when the commit check found no changed input, so the file itself is what the user
    // should be told about.
    pgmio_post(pgmio_msg_e_file_io_error(path));
}

// Variant for a failure where the temporary output is still at hand and can tell more about the
// cause. A reason from the output leads to a "fail to create" message with that reason as its
// detail, and the commit check is then not run. With no reason, the general variant above decides
// what is posted.
void pgmio_post_file_io_error(const std::string& path, const FIO_TEMP_OUTPUT& output) {
    // The text serves both as a flag and as the message detail: empty means the output has no such
    // reason to report.
    const std::string reason = output.write_path_missing();
    // Calls the one-argument overload, so this is not recursion. Returning a void expression is
    // valid in a void function and ends the call here, which keeps a failure from being posted
    // twice.
    if (reason.empty()) return pgmio_post_file_io_error(path);
    // The file kind for the message is taken from the path's extension, so callers need not pass
    // it. For "out/design.jic" the next line leaves "jic", whether or not extension() includes the
    // dot.
    std::string kind = FIO_PATH(path).extension();
    // The empty test must come first, because front() on an empty string is undefined. A path with
    // no extension therefore goes on with an empty kind, and the message is still posted.
    if (!kind.empty() && kind.front() == '.') kind.erase(0, 1);
    // All three arguments are strings, so the compiler would not notice a swap: the order is kind,
    // path, detail.
    pgmio_post_fail_to_create_file(gen_toupper(kind), path, reason);
}

// Passes the position on exactly as given, with no range check, so a line or column of 0 reaches
// the message as 0. Line comes before column; both are int, and exchanging them would compile.
void pgmio_post_xml_error(const std::string& path, int line, int column, const std::string& text) {
    pgmio_post(pgmio_msg_e_xml_error(path, line, column, text));
}

// Posts without running the commit check, unlike pgmio_post_file_io_error, so a caller that may
// have failed because an input changed gets no such test here. The kind is used as given: the
// conversion through gen_toupper happens in the overload above, not in this function.
void pgmio_post_fail_to_create_file(const std::string& kind, const std::string& path, const std::string& detail) {
    // The same catalog message that PGMIO_ATTEST_ROOT_BIN_WRITER::create_file posts directly, so a
    // change to its parameters affects both places.
    pgmio_post(pgmio_msg_e_fail_to_create_file(kind, path, detail));
}

// Reports success on the caller's word; the file is not looked at. It also does not ask whether a
// FIO_TEMP_BATCH is current. Under a batch the file is put in place only when the request ends,
// which is why the attestation writer's create_file holds its own message back in that case. A
// caller that may run under a batch has to make the same decision before calling.
void pgmio_post_file_created(const std::string& kind, const std::string& path) {
    pgmio_post(pgmio_msg_i_file_created(kind, path));
}

// Only reports: the file is neither opened nor parsed here, and detail has to carry the reason the
// caller found. The certificate reader's post_parse_failure uses the same catalog message with the
// kind "certificate" and a full sentence as its detail.
void pgmio_post_fail_to_parse_file(const std::string& kind, const std::string& path, const std::string& detail) {
    pgmio_post(pgmio_msg_e_fail_to_parse_file(kind, path, detail));
}

// Both parameters go into the message unchecked, family first and input second. As both are
// strings, a swapped call would compile and produce a misleading message.
void pgmio_post_invalid_ekp_input_file(const std::string& family, const std::string& input) {
    pgmio_post(pgmio_msg_e_invalid_ekp_input_file(family, input));
}
