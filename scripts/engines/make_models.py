#!/usr/bin/python3
"""Writes tiny random-weight models in the real file formats, for checks against the real
engines: a Qwen2 chat model and a nomic-bert embedding model (768 dimensions) as GGUF,
through llama.cpp's own gguf-py and with the real tokenizers of the vocabulary files that
llama.cpp's tree carries, and a whisper model in whisper.cpp's ggml format with GPT-2's
vocabulary (what the English whisper models use).

The whisper model's decoder is set up to say one fixed sentence, whatever it hears: its
positional embeddings dominate the residual stream, and the (tied) token embedding of the
sentence's k-th token points along the k-th position's embedding, so greedy decoding reads
the sentence off the positions and ends it with the end-of-text token. The sentence splits
"organization" into the tokens " organ" + "ization" right where whisper-server's 60-character
lines break when it times tokens, which is what the speech checks look for.

The organizer model (organizer.gguf) is a Qwen2 model that says one fixed organizer answer
whatever the prompt: the answer's pieces are tokens of their own appended to the vocabulary
(no piece repeats), every token's embedding is a unit vector of its own place in a chain,
attention and the feed-forward layers add nothing (their output weights are zero), and the
output layer maps each place to the next piece, the last to <|im_end|>; every token of the
vocabulary stands at the chain's start. The chosen token's logit leads by about 90, far past
what sampling at the product's temperatures (0.1 to 0.2) could ever overturn.

    make_models.py LLAMA_TREE OUT_FOLDER
"""
import os
import struct
import sys

import numpy as np

LLAMA_TREE, OUT = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(LLAMA_TREE, "gguf-py"))
import gguf  # noqa: E402

rng = np.random.default_rng(20260615)


def rand(*shape, scale=0.02, dtype=np.float16):
    return (rng.standard_normal(shape) * scale).astype(dtype)


def ones(n):
    return np.ones(n, dtype=np.float32)


def zeros(n):
    return np.zeros(n, dtype=np.float32)


def field_value(f):
    t = f.types[0]
    if t == gguf.GGUFValueType.ARRAY:
        sub = f.types[-1]
        if sub == gguf.GGUFValueType.STRING:
            return [bytes(f.parts[i]).decode("utf-8", errors="replace") for i in f.data], sub
        return [f.parts[i].tolist()[0] for i in f.data], sub
    if t == gguf.GGUFValueType.STRING:
        return bytes(f.parts[f.data[0]]).decode("utf-8"), None
    return f.parts[f.data[0]].tolist()[0], None


def copy_tokenizer(writer, vocab_file):
    reader = gguf.GGUFReader(vocab_file)
    n_vocab = 0
    for name, f in reader.fields.items():
        if not name.startswith("tokenizer."):
            continue
        value, sub = field_value(f)
        if name == "tokenizer.ggml.tokens":
            n_vocab = len(value)
        writer.add_key_value(name, value, f.types[0], sub_type=sub)
    return n_vocab


def qwen2_model(w, name, n_layer, token_embd, output=None, quiet=False):
    """Writes a Qwen2 model of 128 dimensions (heads of 64, as the real model) around its token
    embedding (and output layer; none: tied to the embedding). Quiet: attention and the
    feed-forward layers add nothing to the residual stream (zero output weights)."""
    n_embd, n_head, n_head_kv, n_ff = 128, 2, 1, 256
    head = n_embd // n_head
    w.add_name(name)
    w.add_context_length(32768)
    w.add_embedding_length(n_embd)
    w.add_feed_forward_length(n_ff)
    w.add_block_count(n_layer)
    w.add_head_count(n_head)
    w.add_head_count_kv(n_head_kv)
    w.add_layer_norm_rms_eps(1e-6)
    w.add_rope_freq_base(1000000.0)
    w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    w.add_tensor("token_embd.weight", token_embd)
    if output is not None:
        w.add_tensor("output.weight", output)
    w.add_tensor("output_norm.weight", ones(n_embd))
    for i in range(n_layer):
        b = f"blk.{i}."
        w.add_tensor(b + "attn_norm.weight", ones(n_embd))
        w.add_tensor(b + "attn_q.weight", rand(n_embd, n_embd))
        w.add_tensor(b + "attn_q.bias", zeros(n_embd))
        w.add_tensor(b + "attn_k.weight", rand(n_head_kv * head, n_embd))
        w.add_tensor(b + "attn_k.bias", zeros(n_head_kv * head))
        w.add_tensor(b + "attn_v.weight", rand(n_head_kv * head, n_embd))
        w.add_tensor(b + "attn_v.bias", zeros(n_head_kv * head))
        attn_output = rand(n_embd, n_embd)
        w.add_tensor(b + "attn_output.weight", attn_output * 0 if quiet else attn_output)
        w.add_tensor(b + "ffn_norm.weight", ones(n_embd))
        w.add_tensor(b + "ffn_gate.weight", rand(n_ff, n_embd))
        w.add_tensor(b + "ffn_up.weight", rand(n_ff, n_embd))
        ffn_down = rand(n_embd, n_ff)
        w.add_tensor(b + "ffn_down.weight", ffn_down * 0 if quiet else ffn_down)
    write(w)


def chat_model(path):
    w = gguf.GGUFWriter(path, "qwen2")
    n_vocab = copy_tokenizer(w, os.path.join(LLAMA_TREE, "models", "ggml-vocab-qwen2.gguf"))
    qwen2_model(w, "tiny random qwen2", 2, rand(n_vocab, 128))


# The organizer's answer, piece by piece: one JSON object with a topic note.
ORGANIZER_ANSWER = [
    '{"title": "Office budget and team"',
    ', "summary": "The budget of the office and the organization of the team for next year."',
    ', "categories": ["planning"]',
    ', "action_items": []',
    ', "mind_map": {"label": "Next year", "children": [{"label": "Office budget", "children": []}, '
    '{"label": "Team organization", "children": []}]}',
    ', "topic_notes": [{"match_note_id": ""',
    ', "id_hint": "office-budget-next-year"',
    ', "title": "Office budget for next year"',
    ', "category": "planning"',
    ', "summary": "We talked about the budget of the office and how the team is organized for next year."',
    ', "action_items": [{"text": "Draft the office budget for next year", "kind": "human", '
    '"checklist": ["List the costs of the office", "Share the draft with the team"], '
    '"evidence": "We talked about the budget of the office"}]',
    ', "tags": ["budget", "planning"]',
    ', "evidence": "We talked about the budget of the office"',
    ', "mind_map": {"label": "Office budget", "children": [{"label": "Next year", "children": []}]}',
    ', "mind_map_confidence": 40',
    ', "related_notes": []',
    ', "project": ""',
    ', "project_suggestion": ""',
    ', "lens": ""}]}',
]


def gpt2_byte_encoder():
    return {b: c for c, b in gpt2_byte_decoder().items()}


def organizer_model(path):
    w = gguf.GGUFWriter(path, "qwen2")
    reader = gguf.GGUFReader(os.path.join(LLAMA_TREE, "models", "ggml-vocab-qwen2.gguf"))
    tokens, token_types = None, None
    for name, f in reader.fields.items():
        if not name.startswith("tokenizer."):
            continue
        value, sub = field_value(f)
        if name == "tokenizer.ggml.tokens":
            tokens = value
            continue
        if name == "tokenizer.ggml.token_type":
            token_types = value
            continue
        w.add_key_value(name, value, f.types[0], sub_type=sub)
    encoder = gpt2_byte_encoder()
    pieces = ["".join(encoder[b] for b in piece.encode("utf-8")) for piece in ORGANIZER_ANSWER]
    known = set(tokens)
    assert len(set(pieces)) == len(pieces) and not known.intersection(pieces), "an answer piece repeats"
    first = len(tokens)
    tokens = tokens + pieces
    token_types = token_types + [int(gguf.TokenType.NORMAL)] * len(pieces)
    w.add_token_list(tokens)
    w.add_token_types(token_types)
    im_end = tokens.index("<|im_end|>")

    n_vocab, n_embd = len(tokens), 128
    assert len(pieces) + 1 < n_embd
    # Place 0 is every token of the vocabulary; place k + 1 the answer's k-th piece.
    embedding = np.zeros((n_vocab, n_embd), dtype=np.float16)
    embedding[:, 0] = 1.0
    output = np.zeros((n_vocab, n_embd), dtype=np.float16)
    for k in range(len(pieces)):
        embedding[first + k, 0] = 0.0
        embedding[first + k, k + 1] = 1.0
        output[first + k, k] = 8.0  # place k leads to piece k
    output[im_end, len(pieces)] = 8.0  # the last piece leads to the end
    qwen2_model(w, "tiny qwen2 that answers the organizer", 1, embedding, output, quiet=True)


def embed_model(path):
    arch = "nomic-bert"
    w = gguf.GGUFWriter(path, arch)
    n_vocab = copy_tokenizer(w, os.path.join(LLAMA_TREE, "models", "ggml-vocab-bert-bge.gguf"))
    n_embd, n_head, n_ff, n_layer = 768, 12, 256, 1
    w.add_name("tiny random nomic-bert")
    w.add_context_length(2048)
    w.add_embedding_length(n_embd)
    w.add_feed_forward_length(n_ff)
    w.add_block_count(n_layer)
    w.add_head_count(n_head)
    w.add_layer_norm_eps(1e-12)
    w.add_causal_attention(False)
    w.add_pooling_type(gguf.PoolingType.MEAN)
    w.add_rope_freq_base(1000.0)
    w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    w.add_tensor("token_embd.weight", rand(n_vocab, n_embd))
    w.add_tensor("token_types.weight", rand(2, n_embd, dtype=np.float32))
    w.add_tensor("token_embd_norm.weight", ones(n_embd))
    w.add_tensor("token_embd_norm.bias", zeros(n_embd))
    for i in range(n_layer):
        b = f"blk.{i}."
        w.add_tensor(b + "attn_q.weight", rand(n_embd, n_embd))
        w.add_tensor(b + "attn_k.weight", rand(n_embd, n_embd))
        w.add_tensor(b + "attn_v.weight", rand(n_embd, n_embd))
        w.add_tensor(b + "attn_output.weight", rand(n_embd, n_embd))
        w.add_tensor(b + "attn_output_norm.weight", ones(n_embd))
        w.add_tensor(b + "attn_output_norm.bias", zeros(n_embd))
        w.add_tensor(b + "ffn_up.weight", rand(n_ff, n_embd))
        w.add_tensor(b + "ffn_gate.weight", rand(n_ff, n_embd))
        w.add_tensor(b + "ffn_down.weight", rand(n_embd, n_ff))
        w.add_tensor(b + "layer_output_norm.weight", ones(n_embd))
        w.add_tensor(b + "layer_output_norm.bias", zeros(n_embd))
    write(w)


def write(w):
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def gpt2_byte_decoder():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {chr(c): b for b, c in zip(bs, cs)}


def whisper_model(path):
    reader = gguf.GGUFReader(os.path.join(LLAMA_TREE, "models", "ggml-vocab-gpt-2.gguf"))
    tokens, _ = field_value(reader.fields["tokenizer.ggml.tokens"])
    decoder = gpt2_byte_decoder()
    words = [bytes(decoder.get(ch, ord("?")) for ch in t) for t in tokens]
    n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_mels = 51864, 1500, 64, 2, 1, 448, 80
    with open(path, "wb") as out:
        out.write(struct.pack("i", 0x67676D6C))
        for v in (n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state, n_head, n_layer, n_mels, 1):
            out.write(struct.pack("i", v))
        filters = np.abs(rng.standard_normal((n_mels, 201))).astype(np.float32) * 0.01
        out.write(struct.pack("ii", n_mels, 201))
        filters.tofile(out)
        out.write(struct.pack("i", len(words)))
        for word in words:
            out.write(struct.pack("i", len(word)))
            out.write(word)

        def tensor(name, data):
            data = np.ascontiguousarray(data)
            ftype = 1 if data.dtype == np.float16 else 0
            encoded = name.encode()
            out.write(struct.pack("iii", data.ndim, len(encoded), ftype))
            for d in reversed(data.shape):
                out.write(struct.pack("i", d))
            out.write(encoded)
            data.tofile(out)

        n = n_state
        tensor("encoder.positional_embedding", rand(n_audio_ctx, n, dtype=np.float32))
        tensor("encoder.conv1.weight", rand(n, n_mels, 3))
        tensor("encoder.conv1.bias", zeros(n).reshape(n, 1))
        tensor("encoder.conv2.weight", rand(n, n, 3))
        tensor("encoder.conv2.bias", zeros(n).reshape(n, 1))
        tensor("encoder.ln_post.weight", ones(n))
        tensor("encoder.ln_post.bias", zeros(n))

        def block(prefix, cross):
            tensor(prefix + "mlp_ln.weight", ones(n))
            tensor(prefix + "mlp_ln.bias", zeros(n))
            tensor(prefix + "mlp.0.weight", rand(4 * n, n))
            tensor(prefix + "mlp.0.bias", zeros(4 * n))
            tensor(prefix + "mlp.2.weight", rand(n, 4 * n))
            tensor(prefix + "mlp.2.bias", zeros(n))
            for a in ["attn"] + (["cross_attn"] if cross else []):
                tensor(prefix + a + "_ln.weight", ones(n))
                tensor(prefix + a + "_ln.bias", zeros(n))
                tensor(prefix + a + ".query.weight", rand(n, n))
                tensor(prefix + a + ".query.bias", zeros(n))
                tensor(prefix + a + ".key.weight", rand(n, n))
                tensor(prefix + a + ".value.weight", rand(n, n))
                tensor(prefix + a + ".value.bias", zeros(n))
                tensor(prefix + a + ".out.weight", rand(n, n))
                tensor(prefix + a + ".out.bias", zeros(n))

        for i in range(n_layer):
            block(f"encoder.blocks.{i}.", False)
        # The sentence, as GPT-2 token ids; generation starts at position 1 (after the
        # start-of-transcript token of an English model).
        index = {t: i for i, t in enumerate(tokens)}
        sentence = ["ĠWe", "Ġtalked", "Ġabout", "Ġthe", "Ġbudget", "Ġof", "Ġthe", "Ġoffice", "Ġand",
                    "Ġthe", "Ġorgan", "ization", "Ġof", "Ġthe", "Ġteam", "Ġfor", "Ġnext", "Ġyear", "."]
        ids = [index[t] for t in sentence] + [50256]  # then end of text
        p = rng.standard_normal((n_text_ctx, n)).astype(np.float32)
        p -= p.mean(axis=1, keepdims=True)
        p /= np.linalg.norm(p, axis=1, keepdims=True)
        embedding = rand(n_vocab, n, dtype=np.float32)
        for k, token in enumerate(ids):
            embedding[token] += 2.0 * p[1 + k]
        # With timestamps the prompt is the start token alone: its position says "<|0.00|>".
        embedding[50363] += 2.0 * p[0]
        tensor("decoder.positional_embedding", 100.0 * p)
        tensor("decoder.token_embedding.weight", embedding.astype(np.float16))
        tensor("decoder.ln.weight", ones(n))
        tensor("decoder.ln.bias", zeros(n))
        for i in range(n_layer):
            block(f"decoder.blocks.{i}.", True)


os.makedirs(OUT, exist_ok=True)
chat_model(os.path.join(OUT, "chat.gguf"))
organizer_model(os.path.join(OUT, "organizer.gguf"))
embed_model(os.path.join(OUT, "embed.gguf"))
whisper_model(os.path.join(OUT, "whisper.bin"))
print("models written to", OUT)
